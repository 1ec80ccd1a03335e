#include "platform/system.h"
#include "testing/real_system.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/linux/config.h"
#include "platform/linux/testing/named_children.h"
#include "platform/linux/testing/scoped_config.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;
using testing::ScopedConfig;
using testing::ScopedEnvironment;

TEST(LinuxSystemTest, LanguageComesFromTheLocaleEnvironment) {
  struct Case {
    const char *lc_all, *lc_messages, *lang;
    uint16_t language;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
      {nullptr, nullptr, "fr_FR", 0x040C},
      {nullptr, nullptr, "zh_CN", 0x0804},
      {nullptr, nullptr, "pt_BR.utf8@euro", 0x0416},
      {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, "POSIX", 0x0409},
      {nullptr, nullptr, "C.UTF-8", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
      {nullptr, nullptr, "xx_YY", 0x0409},  // a language ICU does not know
      {"", "", "fr_FR", 0x040C},            // empty variables do not count
      {nullptr, "de_DE", "fr_FR", 0x0407},  // LC_MESSAGES before LANG
      {"zh_CN", "de_DE", "fr_FR", 0x0804},  // LC_ALL before both
      {"C", "de_DE", "fr_FR", 0x0409},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.Set("LC_ALL", c.lc_all);
    environment.Set("LC_MESSAGES", c.lc_messages);
    environment.Set("LANG", c.lang);
    EXPECT_EQ(RealSystem().SystemDefaultLangID(), c.language)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// A German locale compiled into a temporary directory; empty when localedef fails.
std::string BuildGermanLocale(const std::filesystem::path& directory) {
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + (directory / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? directory.string() : std::string();
}

// DecimalSymbol() in a child process, or '!' when the call changed the process's own locale.
// glibc's newlocale() leaks its copy of LOCPATH on every call, so the calls that need LOCPATH
// run where the sanitizers' leak check does not.
char DecimalSymbolInChild() {
  const pid_t child = fork();
  if (child == 0) {
    const char symbol = RealSystem().DecimalSymbol();
    const bool untouched = std::string_view(localeconv()->decimal_point) == "." &&
                           std::string_view(setlocale(LC_NUMERIC, nullptr)) == "C";
    _exit(static_cast<unsigned char>(untouched ? symbol : '!'));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return '\0';
  return static_cast<char>(WEXITSTATUS(status));
}

TEST(LinuxSystemTest, DecimalSymbolFollowsLcNumericWithoutTouchingTheProcessLocale) {
  ScopedEnvironment environment;
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) environment.Set(name, nullptr);
  EXPECT_EQ(RealSystem().DecimalSymbol(), '.');
  environment.Set("LC_NUMERIC", "xx_NOWHERE.UTF-8");  // no such locale
  EXPECT_EQ(RealSystem().DecimalSymbol(), '.');

  const pollwick::testing::TempDir directory("pollwick-locale");
  const std::string locpath = BuildGermanLocale(directory.Path());
  if (locpath.empty()) {
    GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (no locale sources installed)";
  }
  environment.Set("LOCPATH", locpath.c_str());
  environment.Set("LC_NUMERIC", "de_DE.UTF-8");
  EXPECT_EQ(DecimalSymbolInChild(), ',');
  environment.Set("LC_ALL", "C");  // LC_ALL overrides LC_NUMERIC
  EXPECT_EQ(DecimalSymbolInChild(), '.');
  environment.Set("LC_ALL", nullptr);
  environment.Set("LC_NUMERIC", nullptr);
  environment.Set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(DecimalSymbolInChild(), ',');
}

TEST(LinuxSystemTest, DiskSpaceOfMappedDrives) {
  const pollwick::testing::TempDir directory("pollwick-drives");
  const std::string config = directory.File("pollwick.conf");
  std::ofstream(config) << "[Drives]\nD=/proc\nE=/nonexistent/pollwick\n";
  const ScopedConfig settings({.path = config});

  int64_t free_bytes = -1, total_bytes = -1;
  ASSERT_TRUE(RealSystem().DiskSpace('C', &free_bytes, &total_bytes));
  struct statvfs root;
  ASSERT_EQ(statvfs("/", &root), 0);
  EXPECT_EQ(total_bytes, static_cast<int64_t>(root.f_blocks * root.f_frsize));
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(root.f_bavail * root.f_frsize),
              64e6);
  EXPECT_LE(free_bytes, total_bytes);

  EXPECT_TRUE(RealSystem().DiskSpace('D', &free_bytes, &total_bytes));
  EXPECT_FALSE(RealSystem().DiskSpace('E', &free_bytes, &total_bytes));  // mapped, but not there
  EXPECT_FALSE(RealSystem().DiskSpace('F', &free_bytes, &total_bytes));  // not mapped
  EXPECT_FALSE(RealSystem().DiskSpace('A', &free_bytes, &total_bytes));
}

bool Listed(const std::string& name) {
  std::vector<std::string> names;
  EXPECT_TRUE(RealSystem().RunningProcesses(&names));
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(LinuxSystemTest, RunningProcessesNameExecutablesByTheirFileName) {
  // Longer than the kernel's 15-byte process name, so only the executable gives it whole.
  testing::NamedChildren child("pollwick-long-process-name");
  ASSERT_GT(child.Start(), 0);
  EXPECT_TRUE(Listed(child.Name()));
  EXPECT_TRUE(Listed("pollwick_tests"));
  EXPECT_FALSE(Listed(child.Path()));  // file names only, no directories

  // A process whose executable was deleted keeps its name, without the " (deleted)" mark.
  std::filesystem::remove(child.Path());
  EXPECT_TRUE(Listed(child.Name()));
  EXPECT_FALSE(Listed(child.Name() + " (deleted)"));

  child.StopAll();
  EXPECT_FALSE(Listed(child.Name()));
}

// A process without an executable link (a kernel thread; here a zombie) goes by its kernel
// name while it exists, at every scan, and not after it is gone.
TEST(LinuxSystemTest, RunningProcessesNameProcessesWithoutExecutableByKernelName) {
  const std::string name = "pwz-" + std::to_string(getpid());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, name.c_str());
    _exit(0);
  }
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // a zombie
  EXPECT_TRUE(Listed(name));
  EXPECT_TRUE(Listed(name));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(Listed(name));
}

}  // namespace
}  // namespace pollwick::platform
