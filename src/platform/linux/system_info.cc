// System information on Linux: language and decimal symbol from the locale environment,
// drive space through the [Drives] map and statvfs, processes from /proc. The computer name
// and service states live in their own files.
#include "platform/system_info.h"
#include "platform/linux/native.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/statvfs.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/config.h"
#include "platform/linux/proc_processes.h"

namespace pollwick::platform {
namespace {

constexpr uint16_t kEnglishUnitedStates = 0x0409;

// The locale that names the user's language: the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty.
std::string_view MessagesLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

// True for the locales that say nothing about a language: C and POSIX with any encoding.
bool IsNeutralLocale(std::string_view locale) {
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  return name.empty() || name == "C" || name == "POSIX";
}

}  // namespace

uint16_t SystemDefaultLangID() {
  const std::string locale(MessagesLocale());
  if (IsNeutralLocale(locale)) return kEnglishUnitedStates;
  char canonical[ULOC_FULLNAME_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_canonicalize(locale.c_str(), canonical, sizeof canonical, &error);
  if (U_FAILURE(error) || error == U_STRING_NOT_TERMINATED_WARNING) return kEnglishUnitedStates;
  const uint32_t lcid = uloc_getLCID(canonical);
  return lcid == 0 ? kEnglishUnitedStates : static_cast<uint16_t>(lcid & 0xFFFF);
}

char DecimalSymbol() {
  // A locale object of its own: the process's global locale stays as it is.
  const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  // A symbol of more than one byte (such as U+066B in UTF-8) has no single-byte form.
  const char symbol = radix && std::strlen(radix) == 1 ? radix[0] : '.';
  freelocale(numeric);
  return symbol;
}

bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) {
  const std::optional<std::string> mount_point = DriveMountPoint(letter);
  struct statvfs info;
  if (!mount_point || statvfs(mount_point->c_str(), &info) != 0) return false;
  *free_bytes = static_cast<int64_t>(info.f_bavail * info.f_frsize);
  *total_bytes = static_cast<int64_t>(info.f_blocks * info.f_frsize);
  return true;
}

// Process id 0 has no entry in /proc, so the list holds no "System Idle Process".
bool RunningProcesses(std::vector<std::string>* names) {
  std::vector<ProcessEntry> processes;
  if (!ScanProcesses(&processes)) return false;
  names->clear();
  names->reserve(processes.size());
  for (ProcessEntry& process : processes) names->push_back(std::move(process.name));
  return true;
}

}  // namespace pollwick::platform
