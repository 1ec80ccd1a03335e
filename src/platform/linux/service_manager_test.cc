/*
 * Tests the Linux unit-file service manager against a fresh temporary root directory. The cases
 * cover writing the unit, refusing a second write, removing it and refusing a second removal, and
 * they compare directory listings taken before and after each failure to show it changed nothing.
 * Opening errors are checked case by case for roots that cannot hold the unit directory. A double
 * of the systemd manager, served on a private bus that DBUS_SYSTEM_BUS_ADDRESS points at, records
 * each call so the order of enable, disable and reload can be checked, including the rollback
 * after a refused enable.
 */
#include "platform/linux/service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/linux/native.h"
#include "platform/linux/systemd_unit.h"
#include "platform/linux/testing/captured_output.h"
#include "platform/linux/testing/private_bus.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::PrivateBus;
using testing::CapturedOutput;
using testing::ScopedEnv;

std::string ReadAll(const fs::path& path) {
  // Opened in binary mode so the bytes are compared exactly as written, with no newline
  // translation.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The files below a directory, as "path mode" lines, to show that nothing changed.
std::string Listing(const fs::path& directory) {
  std::string listing;
  // The iterator does not follow symlinks by default, and lstat reports a link's own mode; st_mode
  // includes the file type bits, so a file replaced by a directory also changes the listing.
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    listing += entry.path().string() + " " + std::to_string(info.st_mode) + "\n";
  }
  return listing;
}

// What the call threw (its what()), or "" when it returned.
template <typename Call>
std::string ErrorOf(Call call) {
  // Only EOSError is caught; any other exception escapes and fails the test, so a wrong error type
  // is not mistaken for success.
  try {
    call();
  } catch (const EOSError& error) {
    return error.what();
  }
  return "";
}

class UnitFileManagerTest : public ::testing::Test {
 protected:
  pollwick::testing::TempDir temp_{"pollwick-root"};
  // Every test gets its own empty root; unit_ is where the manager puts the unit below it.
  fs::path root_ = temp_.Path();
  fs::path unit_ = root_ / "etc/systemd/system/pollwick.service";
};

TEST_F(UnitFileManagerTest, WritesAndRemovesTheUnitOnce) {
  // Makes root/etc and a bystander file etc/hosts, so the test can later check that removing the
  // unit leaves other files in place.
  std::ofstream(fs::create_directories(root_ / "etc") ? root_ / "etc/hosts" : "") << "keep";
  auto manager = OpenUnitFileManager(root_, UnitEnabling::kNone);
  // With kNone, opening only checks the directory chain; the walk in CheckUnitDirectory stops at
  // root/etc, the deepest existing directory, and creates nothing.
  EXPECT_FALSE(fs::exists(root_ / "etc/systemd")) << "opening changes nothing";

  CapturedOutput out(STDOUT_FILENO);
  manager->RegisterService();
  // With kNone and a root other than "/", the message gives the root-directory reason, not the
  // systemd one.
  EXPECT_EQ(out.Text(),
            "The unit " + unit_.string() +
                " was written but not enabled: it was installed under the root directory " +
                root_.string() + "\n");
  EXPECT_EQ(ReadAll(unit_), UnitFileText(ExecutablePath(), root_));
  struct stat info;
  ASSERT_EQ(stat(unit_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // Changing the unit first shows that the second RegisterService leaves an existing file
  // untouched instead of rewriting it.
  std::ofstream(unit_, std::ios::app) << "# edited\n";
  const std::string before = Listing(root_) + ReadAll(unit_);
  // Code 17 is EEXIST, which the manager reports with its own "already exists" text; the error
  // text has the "\r\n" layout that EOSError gives.
  EXPECT_EQ(ErrorOf([&] { manager->RegisterService(); }),
            "System Error.  Code: 17.\r\nThe specified service already exists.");
  EXPECT_EQ(Listing(root_) + ReadAll(unit_), before);

  manager->RemoveService();
  EXPECT_FALSE(fs::exists(unit_));
  EXPECT_EQ(ReadAll(root_ / "etc/hosts"), "keep");
  // A second removal fails with ENOENT (code 2) and the "does not exist" message.
  EXPECT_EQ(ErrorOf([&] { manager->RemoveService(); }),
            "System Error.  Code: 2.\r\nThe specified service does not exist as an installed "
            "service.");
}

TEST_F(UnitFileManagerTest, OpeningFailsWhenTheUnitDirectoryCannotBeMade) {
  // Each case prepares the root so that the unit directory cannot be made; named is the path the
  // message should name, relative to the root.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    int error;
    std::string named;  // the path the message names, below the root
  } cases[] = {
      {"missing root", [](const fs::path& root) { fs::remove(root); }, ENOENT, ""},
      {"etc is a file", [](const fs::path& root) { std::ofstream(root / "etc") << "x"; }, ENOTDIR,
       "/etc/systemd/system"},
      {"unit directory is a file",
       [](const fs::path& root) {
         fs::create_directories(root / "etc/systemd");
         std::ofstream(root / "etc/systemd/system") << "x";
       },
       ENOTDIR, "/etc/systemd/system"},
      {"read-only", [](const fs::path& root) { chmod(root.c_str(), 0555); }, EACCES, ""},
  };
  for (const auto& c : cases) {
    // A process with euid 0 passes the access check despite mode 0555, so this case cannot fail
    // for it.
    if (c.error == EACCES && geteuid() == 0) continue;  // permissions do not stop root
    // Every case starts from a fresh, empty root, because earlier cases remove it or put files in
    // it.
    fs::remove_all(root_);
    fs::create_directory(root_);
    c.prepare(root_);
    // After the "missing root" case there is no root to list, so an empty string stands for its
    // state.
    const std::string before = fs::exists(root_) ? Listing(root_) : "";
    EXPECT_EQ(ErrorOf([&] { OpenUnitFileManager(root_, UnitEnabling::kNone); }),
              "System Error.  Code: " + std::to_string(c.error) + ".\r\n" + root_.string() +
                  c.named + ": " + std::strerror(c.error))
        << c.name;
    EXPECT_EQ(fs::exists(root_) ? Listing(root_) : "", before) << c.name;
    // Write access is restored so that the next case's remove_all can delete the root.
    chmod(root_.c_str(), 0700);
  }
}

TEST(ShowMessageTest, InformationOnStandardOutputErrorsOnStandardError) {
  CapturedOutput out(STDOUT_FILENO);
  CapturedOutput err(STDERR_FILENO);
  // The caption is ignored; only the kind picks the stream, and a newline is added after the text.
  ShowMessage(MessageKind::kInformation, "Information", "Service installed successfully");
  ShowMessage(MessageKind::kError, "Error", "Service \"x\" failed");
  EXPECT_EQ(err.Text(), "Service \"x\" failed\n");
  EXPECT_EQ(out.Text(), "Service installed successfully\n");
}

// The systemd manager's unit-file methods on a private bus, with the real signatures:
// EnableUnitFiles(as files, b runtime, b force) → (b, a(sss)),
// DisableUnitFiles(as files, b runtime) → a(sss), Reload(). Records each call.
class UnitFilesManagerDouble {
 public:
  // Joins the private bus as an ordinary client, serves the manager interface at systemd's object
  // path and takes its well-known name, so calls addressed to the systemd manager arrive here.
  explicit UnitFilesManagerDouble(const std::string& address) {
    Check(sd_bus_new(&bus_));
    Check(sd_bus_set_address(bus_, address.c_str()));
    Check(sd_bus_set_bus_client(bus_, 1));
    Check(sd_bus_start(bus_));
    Check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/systemd1",
                                   "org.freedesktop.systemd1.Manager", kVtable, this));
    Check(sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0));
    // The eventfd wakes the serving thread and tells it to stop.
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~UnitFilesManagerDouble() {
    const uint64_t one = 1;
    // The stop signal and the join come before the bus is freed, because the serving thread keeps
    // using the bus until it returns.
    [[maybe_unused]] const ssize_t n = write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
    sd_bus_close_unref(bus_);
  }

  void RefuseEnable() { refuse_enable_ = true; }
  // A copy is returned under the lock, because the serving thread may append to calls_ at the same
  // time.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void Check(int r) {
    if (r < 0) throw std::runtime_error("manager double: " + std::string(std::strerror(-r)));
  }

  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  // "name(files; flags...)" for the call's arguments.
  static std::string Describe(sd_bus_message* call, const char* name, int flag_count) {
    // sd_bus_message_read_strv allocates the array and each string; both are freed here after
    // copying.
    char** files = nullptr;
    if (sd_bus_message_read_strv(call, &files) < 0) return "bad arguments";
    std::string text = std::string(name) + "(";
    // The file names are joined with no separator, which is only readable because these tests
    // always pass a single file.
    for (char** f = files; f && *f; ++f) {
      text += *f;
      free(*f);
    }
    free(files);
    // The booleans follow the string array, in the order the method signature gives them.
    for (int i = 0; i < flag_count; ++i) {
      int flag = -1;
      if (sd_bus_message_read(call, "b", &flag) < 0) return "bad arguments";
      text += flag ? ", true" : ", false";
    }
    return text + ")";
  }

  static int Enable(sd_bus_message* call, void* self_pointer, sd_bus_error* error) {
    auto* self = static_cast<UnitFilesManagerDouble*>(self_pointer);
    // The call is recorded before the refusal, so a refused enable still shows in Calls().
    self->Record(Describe(call, "EnableUnitFiles", 2));
    if (self->refuse_enable_) {
      // sd-bus turns the access-denied error name into a negative EACCES, which becomes code 13 in
      // the client's error together with this message.
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied by the double");
    }
    // The reply has the same type as the real manager's answer, here with an empty list of
    // changes.
    return sd_bus_reply_method_return(call, "ba(sss)", 1, 0);
  }
  static int Disable(sd_bus_message* call, void* self_pointer, sd_bus_error*) {
    auto* self = static_cast<UnitFilesManagerDouble*>(self_pointer);
    self->Record(Describe(call, "DisableUnitFiles", 1));
    return sd_bus_reply_method_return(call, "a(sss)", 0);
  }
  static int Reload(sd_bus_message* call, void* self_pointer, sd_bus_error*) {
    static_cast<UnitFilesManagerDouble*>(self_pointer)->Record("Reload()");
    return sd_bus_reply_method_return(call, "");
  }

  // Pending messages are processed until none is left, and only then does the loop wait on the bus
  // fd and the stop eventfd; the 100 ms timeout makes it check the bus again even when no
  // descriptor becomes ready.
  void Serve() {
    for (;;) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                       {stop_, POLLIN, 0}};
      if (poll(fds, 2, 100) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  // The signatures match the real manager's methods, so sd-bus rejects a call whose argument types
  // differ from them, and the tests catch a wrong type string in the code under test.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", Enable, 0),
      SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", Disable, 0),
      SD_BUS_METHOD("Reload", "", "", Reload, 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  int stop_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Atomic because the test thread sets it while the serving thread reads it in Enable.
  std::atomic<bool> refuse_enable_ = false;
};

// Members are built in order: first the private bus, then the environment variable that points the
// system bus address at it, then the double that serves on it; they are torn down in reverse
// order.
class SystemdEnablingTest : public UnitFileManagerTest {
 protected:
  PrivateBus bus_;
  ScopedEnv address_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.Address()};
  UnitFilesManagerDouble systemd_{bus_.Address()};
};

TEST_F(SystemdEnablingTest, EnablesAfterWritingAndDisablesBeforeRemoving) {
  auto manager = OpenUnitFileManager(root_, UnitEnabling::kSystemBus);
  CapturedOutput out(STDOUT_FILENO);
  manager->RegisterService();
  // Empty output means the unit was enabled and no "not enabled" notice was printed.
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(fs::exists(unit_));
  EXPECT_EQ(systemd_.Calls(), (std::vector<std::string>{
                                  "EnableUnitFiles(pollwick.service, false, false)", "Reload()"}));

  manager->RemoveService();
  EXPECT_FALSE(fs::exists(unit_));
  // Disabling comes before the file is unlinked, and Reload follows after it, matching the order
  // in RemoveService.
  EXPECT_EQ(systemd_.Calls(),
            (std::vector<std::string>{"EnableUnitFiles(pollwick.service, false, false)", "Reload()",
                                      "DisableUnitFiles(pollwick.service, false)", "Reload()"}));
}

TEST_F(SystemdEnablingTest, ARefusedEnableTakesTheUnitBack) {
  // Set before opening so that the very first EnableUnitFiles call is refused.
  systemd_.RefuseEnable();
  auto manager = OpenUnitFileManager(root_, UnitEnabling::kSystemBus);
  EXPECT_EQ(ErrorOf([&] { manager->RegisterService(); }),
            "System Error.  Code: 13.\r\nAccess denied by the double");
  EXPECT_FALSE(fs::exists(unit_));
  // Reload never runs because the refused enable throws first; the rollback still calls
  // DisableUnitFiles and unlinks the file.
  EXPECT_EQ(systemd_.Calls(),
            (std::vector<std::string>{"EnableUnitFiles(pollwick.service, false, false)",
                                      "DisableUnitFiles(pollwick.service, false)"}));
}

TEST_F(UnitFileManagerTest, WithoutABusTheUnitIsWrittenButNotEnabled) {
  PrivateBus bus;  // only for its directory
  // The address names a socket that does not exist, inside a directory that does, so connecting
  // fails and the manager falls back to writing the unit without enabling it.
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus.Directory() + "/nothing");
  auto manager = OpenUnitFileManager(root_, UnitEnabling::kSystemBus);
  CapturedOutput out(STDOUT_FILENO);
  manager->RegisterService();
  EXPECT_EQ(out.Text(),
            "The unit " + unit_.string() +
                " was written but not enabled: the system bus cannot be reached\n");
  EXPECT_TRUE(fs::exists(unit_));
  // Removal also works without a bus; only the file is deleted.
  manager->RemoveService();
  EXPECT_FALSE(fs::exists(unit_));
}

}  // namespace
}  // namespace pollwick::platform
