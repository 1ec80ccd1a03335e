/*
 * Tests of the Linux parameters key. ParametersTest points the agent's config path at a temp file
 * and checks what OpenParamsKey reads from it: integers, sections, missing values and unreadable
 * files. InstalledParamsTest moves the root directory under a temp dir so CreateParamsKey,
 * ParamsKeyExists and DeleteParamsAndProductKeys work on <root>/etc/pollwick. It checks the file's
 * content and modes, and checks that these calls never replace, follow or leave the tree through
 * an existing file or symbolic link.
 */
#include "platform/parameters.h"

#include "platform/linux/native.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/config.h"
#include "platform/linux/testing/scoped_config.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

class ParametersTest : public ::testing::Test {
 protected:
  // An empty file is still a key: OpenParamsKey returns nullptr only when the file does not exist,
  // so each test starts with a key that opens.
  ParametersTest() { Write(""); }
  // Binary mode keeps embedded NUL and line-break bytes as given, and each call truncates the file
  // first.
  void Write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }

  pollwick::testing::TempDir directory_{"pollwick-params"};
  std::string path_ = directory_.File("pollwick.conf");
  // Members are built in declaration order, so directory_ and path_ exist before ScopedConfig
  // takes path_ as the config path.
  testing::ScopedConfig config_{{.path = path_}};
};

TEST_F(ParametersTest, TheConfigFileIsTheKey) {
  Write("[Params]\nport=1248\n");
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->HasValue("port"));
  EXPECT_FALSE(key->HasValue("listen"));
  // A removed file gives nullptr rather than an exception, because only ENOENT is read as "no
  // key".
  std::remove(path_.c_str());
  EXPECT_EQ(OpenParamsKey(), nullptr);
}

// Only a missing file means "no key": one that cannot be read fails, naming itself.
TEST_F(ParametersTest, AFileThatExistsButCannotBeReadIsAnError) {
  // Points the config path at `path` and expects the ErrorWithReason form "<what>: <system text>"
  // naming that path.
  const auto expect_unreadable = [](const std::string& path, const char* reason) {
    SetConfigPath(path);
    try {
      OpenParamsKey();
      ADD_FAILURE() << "read " << path;
    } catch (const ERegistryException& error) {
      EXPECT_EQ(error.what(), "Cannot read the parameters file " + path + ": " + reason);
    }
  };
  const std::string directory = path_ + ".d";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // Opening a directory read-only succeeds, so this failure comes from the read loop rather than
  // the open.
  expect_unreadable(directory, "Is a directory");
  // A path through a regular file fails with ENOTDIR, which is not ENOENT and so counts as
  // unreadable, not as missing.
  expect_unreadable(path_ + "/below-a-file", "Not a directory");
  rmdir(directory.c_str());
  if (geteuid() != 0) {  // root reads whatever the mode says
    ASSERT_EQ(chmod(path_.c_str(), 0), 0);
    expect_unreadable(path_, "Permission denied");
  }
}

TEST_F(ParametersTest, IntegersAreDecimalAndWrapLikeADword) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;  // nullopt: the read fails
  } cases[] = {
      {"1248", 1248},
      {"  +70000 ", 70000},  // the listener takes the low 16 bits; no range check here
      {"0001248", 1248},
      {"-1", -1},
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"\"1248\"", 1248},  // profile quotes are not part of the value
      {"4294967296", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x4E0", std::nullopt},
      {"+", std::nullopt},
      {"--1", std::nullopt},
      {"", std::nullopt},
  };
  // The file is rewritten and the key reopened for each case, because a key holds the file's
  // content as it was when opened. For example, "4294967295" fits UINT32_MAX and wraps to -1,
  // while "0x4E0" fails because parsing stops at the 'x' before the end of the text.
  for (const Case& c : cases) {
    Write(std::string("[Params]\nport=") + c.text + "\n");
    auto key = OpenParamsKey();
    ASSERT_NE(key, nullptr);
    if (c.value) {
      EXPECT_EQ(key->ReadInteger("port"), *c.value) << c.text;
    } else {
      EXPECT_THROW(key->ReadInteger("port"), ERegistryException) << c.text;
    }
  }
}

TEST_F(ParametersTest, MissingValuesAndSections) {
  // [Drives] values are not seen, so its port is missing. [PARAMS] and Password still match, and
  // the single quotes around Wisp are not part of the value.
  Write("[Drives]\nport=1248\npassword=elsewhere\n[PARAMS]\nPassword='Wisp'\n");
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_THROW(key->ReadInteger("port"), ERegistryException);  // only [Params] counts
  EXPECT_EQ(key->ReadText("password"), "Wisp");
  // A missing text value reads as empty, whereas ReadInteger throws for a missing name.
  EXPECT_EQ(key->ReadText("missing"), "");

  using namespace std::string_view_literals;
  // The sv literal keeps the embedded NUL; a plain C string would end at it and hide the rest of
  // the file.
  Write("[Params]\npassword=ab\0cd\nport=1\n"sv);
  key = OpenParamsKey();
  EXPECT_EQ(key->ReadText("password"), "ab");  // text ends at its first NUL
  EXPECT_EQ(key->ReadInteger("port"), 1);
}

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The install and uninstall runs' view: <root>/etc/pollwick/pollwick.conf, whatever --config
// says.
class InstalledParamsTest : public ::testing::Test {
 protected:
  // Setting the root moves the install paths under the temp directory; directory_ and file_ spell
  // out where CreateParamsKey is expected to write.
  InstalledParamsTest() { SetRootDirectory(root_.string()); }

  pollwick::testing::TempDir temp_{"pollwick-root"};
  fs::path root_ = temp_.Path();
  fs::path directory_ = root_ / "etc/pollwick";
  fs::path file_ = directory_ / "pollwick.conf";
  testing::ScopedConfig config_;
};

TEST_F(InstalledParamsTest, CreatesTheFileWholeAndPrivate) {
  const mode_t old_mask = umask(0);  // the modes must not depend on the installer's umask
  CreateParamsKey(1248, "Wisp");
  umask(old_mask);

  EXPECT_EQ(ReadAll(file_), "[Params]\nport=1248\npassword=Wisp\n");
  struct stat info;
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  // 0600 is the mode passed to WriteNewFile; with the umask at 0, nothing else can change it.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(stat(directory_.c_str(), &info), 0);
  // 0755 comes from the mkdirat call that makes the product directory.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Nothing else is left in the directory (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);

  EXPECT_TRUE(ParamsKeyExists());
  // With no --config set, the agent's path is the installed file under the root.
  EXPECT_EQ(ConfigPath(), file_.string());  // the agent under this root reads this file
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadInteger("port"), 1248);
  EXPECT_EQ(key->ReadText("password"), "Wisp");

  // --config moves what the agent reads, not what the installation looks at.
  std::ofstream(root_ / "other.conf") << "[Params]\nport=1\n";
  SetConfigPath((root_ / "other.conf").string());
  fs::remove(file_);
  // ParamsKeyExists looks only at the installed path, so it is false even though other.conf still
  // exists and is the agent's config.
  EXPECT_FALSE(ParamsKeyExists());
}

TEST_F(InstalledParamsTest, PasswordsReadBackAsWritten) {
  const struct {
    std::string password;
    bool writable;
  } cases[] = {
      {"Wisp", true},     {"", true},
      {" padded ", true}, {"\"quoted\"", true},
      {"a=b;#c", true},   {"line\nbreak", false},
      {"cr\r", false},    {std::string("nul\0", 4), false},
  };
  for (const auto& c : cases) {
    // The tree is cleared before each case because CreateParamsKey refuses to replace an existing
    // file.
    fs::remove_all(directory_);
    if (!c.writable) {
      // The password text is built and checked before any directory or file is made, so a password
      // the file cannot hold leaves nothing behind.
      EXPECT_THROW(CreateParamsKey(1248, c.password), ERegistryException) << c.password;
      EXPECT_FALSE(fs::exists(file_)) << c.password;
      continue;
    }
    CreateParamsKey(1248, c.password);
    auto key = OpenParamsKey();
    ASSERT_NE(key, nullptr);
    // " padded " and "\"quoted\"" read back unchanged only because the writer puts them in quotes
    // when the raw form would not read back as given.
    EXPECT_EQ(key->ReadText("password"), c.password);
  }
}

TEST_F(InstalledParamsTest, NeverReplacesOrFollowsAnExistingEntry) {
  fs::create_directories(directory_);
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "untouched";

  std::ofstream(file_) << "[Params]\nport=99\n";
  // An existing file is refused and keeps its content.
  EXPECT_THROW(CreateParamsKey(1248, "Wisp"), ERegistryException);
  EXPECT_EQ(ReadAll(file_), "[Params]\nport=99\n");

  fs::remove(file_);
  fs::create_symlink(victim, file_);
  // A symbolic link in the file's place is neither followed nor replaced.
  EXPECT_THROW(CreateParamsKey(1248, "Wisp"), ERegistryException);
  EXPECT_EQ(ReadAll(victim), "untouched");
  EXPECT_TRUE(fs::is_symlink(file_));

  fs::remove(file_);
  fs::create_symlink(root_ / "nowhere", file_);  // a dangling link is no way in either
  EXPECT_THROW(CreateParamsKey(1248, "Wisp"), ERegistryException);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  // Only the dangling link remains; no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);

  // Nor is a link in place of the directory.
  fs::remove_all(directory_);
  fs::create_directory(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", directory_);
  // The product directory is opened with O_NOFOLLOW, so a link in its place makes the create fail
  // and writes nothing into its target.
  EXPECT_THROW(CreateParamsKey(1248, "Wisp"), ERegistryException);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(InstalledParamsTest, DeletesTheTreeWithoutLeavingIt) {
  // Outside the tree: a directory and a file that links inside it point to.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "keep") << "keep";

  CreateParamsKey(1248, "Wisp");
  std::ofstream(root_ / "etc/other.conf") << "other";
  fs::create_directories(directory_ / "a/b/c");
  std::ofstream(directory_ / "a/b/c/deep") << "x";
  std::ofstream(directory_ / "a/extra") << "x";
  fs::create_directory_symlink(outside, directory_ / "a/link-to-dir");
  fs::create_symlink(outside / "keep", directory_ / "link-to-file");

  // True because the config file was unlinked and the whole tree removed; links inside the tree
  // go, but not what they point to.
  EXPECT_TRUE(DeleteParamsAndProductKeys());
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory_)));
  EXPECT_EQ(ReadAll(outside / "keep"), "keep");
  EXPECT_TRUE(fs::is_directory(outside / "sub"));
  // Only the product directory is removed, not its siblings under etc.
  EXPECT_EQ(ReadAll(root_ / "etc/other.conf"), "other");

  // Nothing to delete: reported, nothing raised.
  EXPECT_FALSE(DeleteParamsAndProductKeys());

  // A link in place of the directory goes, not what it points to.
  std::ofstream(outside / "pollwick.conf") << "[Params]\n";
  fs::create_directory_symlink(outside, directory_);
  // ParamsKeyExists reads through the link, so it still sees a key here.
  EXPECT_TRUE(ParamsKeyExists());
  // False because opening the directory with O_NOFOLLOW fails, so no config file is unlinked, even
  // though RemoveTree still removes the link itself.
  EXPECT_FALSE(DeleteParamsAndProductKeys());
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory_)));
  EXPECT_EQ(ReadAll(outside / "pollwick.conf"), "[Params]\n");
}

}  // namespace
}  // namespace pollwick::platform
