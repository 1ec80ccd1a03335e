#include "platform/parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/linux/config.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

class ParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pollwick-params-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    SetConfigPath(path_);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    SetConfigPath(kDefaultConfigPath);
  }
  void Write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string path_;
};

TEST_F(ParametersTest, TheConfigFileIsTheKey) {
  EXPECT_TRUE(ParamsKeyExists());
  EXPECT_NE(OpenParamsKey(), nullptr);
  std::remove(path_.c_str());
  EXPECT_FALSE(ParamsKeyExists());
  EXPECT_EQ(OpenParamsKey(), nullptr);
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
  Write("[Drives]\nport=1248\npassword=elsewhere\n[PARAMS]\nPassword='Wisp'\n");
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_THROW(key->ReadInteger("port"), ERegistryException);  // only [Params] counts
  EXPECT_EQ(key->ReadText("password"), "Wisp");
  EXPECT_EQ(key->ReadText("missing"), "");

  using namespace std::string_view_literals;
  Write("[Params]\npassword=ab\0cd\nport=1\n"sv);
  key = OpenParamsKey();
  EXPECT_EQ(key->ReadText("password"), "ab");  // text ends at its first NUL
  EXPECT_EQ(key->ReadInteger("port"), 1);
}

}  // namespace
}  // namespace pollwick::platform
