/*
 * Fills the four counter paths of TCounterPaths from a profile file beside the executable. The
 * system's default language identifier becomes a four-digit hex code, and "0x" plus that code
 * names the section read. Each table row gives a key and a default for two key sets, chosen by
 * whether the system is Windows NT 4.0. Whether the file exists only changes the information event
 * logged first: the four reads run either way, each with its row's default passed as the fallback.
 */
#include "counters/counter_definitions.h"

#include <array>
#include <cstdio>

#include "support/event_log.h"

namespace pollwick {
namespace {

// One row per path: a pointer to the TCounterPaths member it fills, then the key and default for
// NT 4.0, then those for every other system.
struct Definition {
  std::string TCounterPaths::*field;
  const char* nt4_key;
  const char* nt4_default;
  const char* w2k_key;
  const char* w2k_default;
};

// In the order they are read: processor time, up time, commit limit, committed bytes.
const std::array<Definition, 4> kDefinitions = {{
    {&TCounterPaths::CPUCounterPath, "NT4_SystemTotalProcessorTime",
     "\\System\\% Total Processor Time", "W2K_SystemTotalProcessorTime",
     "\\Processor(_total)\\% Processor Time"},
    {&TCounterPaths::UptimeCounterPath, "NT4_SystemSystemUpTime", "\\System\\System Up Time",
     "W2K_SystemSystemUpTime", "\\System\\System Up Time"},
    {&TCounterPaths::CommitLimitCounterPath, "NT4_MemoryCommitLimit", "\\Memory\\Commit Limit",
     "W2K_MemoryCommitLimit", "\\Memory\\Commit Limit"},
    {&TCounterPaths::CommittedBytesCounterPath, "NT4_MemoryCommitByte", "\\Memory\\Committed Bytes",
     "W2K_MemoryCommitByte", "\\Memory\\Committed Bytes"},
}};

}  // namespace

std::string LanguageCode(uint16_t language_id) {
  char code[5];
  // Zero-padded to width 4 in upper-case hex, so 1031 (0x407) gives "0407"; a uint16_t never needs
  // more than four digits, so the five-byte buffer holds them and the terminator.
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(language_id));
  return code;
}

uint16_t ReadCounterDefinitions(platform::System& system, TCounterPaths& paths) {
  const uint16_t language_id = system.SystemDefaultLangID();
  const std::string code = LanguageCode(language_id);
  const std::string file = system.FileBesideExecutable(kDefinitionsFileName);
  // Both branches only log; neither returns, so the reads below still supply the defaults when the
  // file is missing.
  if (system.FileExists(file)) {
    LogEvent(system,
             "Pollwick is reading " + file + " for counters definitions. Language code : 0x" + code,
             kLogInformation);
  } else {
    LogEvent(system,
             "The counters definitions file " + file +
                 " doesn't exist. You can safely disregard this message on English version OS! "
                 "OS Language code : 0x" +
                 code,
             kLogInformation);
  }
  const bool nt4 = system.IsWindowsNt4();
  // For language 0x040C the section is "0x040C", the form the test's file entries use.
  const std::string section = "0x" + code;
  for (const Definition& d : kDefinitions) {
    // Every field is overwritten on each call, so calling again with the other key set replaces
    // all four values.
    paths.*d.field = system.ReadProfileString(file, section, nt4 ? d.nt4_key : d.w2k_key,
                                              nt4 ? d.nt4_default : d.w2k_default);
  }
  // The identifier itself is returned, not its code text, whether or not the file exists.
  return language_id;
}

}  // namespace pollwick
