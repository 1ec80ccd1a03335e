// The parameters key in the real registry (under Wine in the tests).
#include "platform/parameters.h"
#include "platform/win32/native.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/win32/testing/registry.h"
#include "service/network_parameters.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

using win32_test::Dword;

// SetUp and TearDown delete the whole kProduct tree, which holds kParams. Each test therefore
// starts with neither key present, even if an earlier run left something behind.
constexpr char kProduct[] = "Software\\Pollwick";
constexpr char kParams[] = "Software\\Pollwick\\Params";

class ParametersTest : public ::testing::Test {
 protected:
  void SetUp() override { win32_test::DeleteTree(kProduct); }
  void TearDown() override { win32_test::DeleteTree(kProduct); }
};

// With the key absent, ParamsKeyExists and OpenParamsKey report it through false and nullptr, not
// an exception, and asking must not create the key.
TEST_F(ParametersTest, AbsentKey) {
  EXPECT_FALSE(ParamsKeyExists());
  EXPECT_EQ(OpenParamsKey(), nullptr);
  EXPECT_FALSE(win32_test::KeyExists(kParams)) << "the key test must not create the key";
}

TEST_F(ParametersTest, CreatedKeyReadsBackWithItsTypes) {
  CreateParamsKey(1248, "Wisp");
  EXPECT_TRUE(ParamsKeyExists());
  // The raw value is read through the test helper rather than ParamsKey, so the stored registry
  // type is checked apart from the reader.
  const auto port = win32_test::ReadValue(kParams, "port");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(port->data, Dword(1248));
  const auto password = win32_test::ReadValue(kParams, "password");
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->type, static_cast<DWORD>(REG_SZ));
  // REG_SZ data is stored with its terminating NUL, so "Wisp" is five bytes here.
  EXPECT_EQ(password->data, std::string("Wisp") + '\0');

  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadInteger("port"), 1248);
  EXPECT_EQ(key->ReadText("password"), "Wisp");
}

// The key holds the password in the clear: only LocalSystem and Administrators get in.
TEST_F(ParametersTest, CreatedKeyIsClosedToEveryoneElse) {
  CreateParamsKey(1248, "Wisp");
  // READ_CONTROL is the only access needed to read the security descriptor; the ScopedRegKey
  // closes the handle when the test ends.
  ScopedRegKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParams, 0, READ_CONTROL, key.out()), ERROR_SUCCESS);
  DWORD size = 0;
  // The first call has no buffer and only fills `size` with the length needed, so its return code
  // is not checked. The second call, with a buffer of that size, must succeed.
  RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<char> descriptor(size);
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size),
            ERROR_SUCCESS);

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing may be inherited from the parent";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(acl, nullptr);
  // Exactly two ACEs, checked in order against `expected`: index 0 must be LocalSystem and index 1
  // Administrators, each allowed with a mask equal to KEY_ALL_ACCESS.
  ASSERT_EQ(acl->AceCount, 2);

  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(KEY_ALL_ACCESS));
    EXPECT_TRUE(IsWellKnownSid(&ace->SidStart, expected[i])) << "ACE " << i;
  }
}

TEST_F(ParametersTest, ReadIntegerTakesOnlyDwords) {
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    std::optional<int32_t> value;  // nullopt: ERegistryException
  };
  // The registry type alone decides. 0xFFFFFFFF reads back as -1, so the DWORD is reinterpreted as
  // signed, not range-checked. An eight-byte QWORD, four bytes of REG_BINARY and a big-endian
  // DWORD are all rejected, even though their bytes hold 1248.
  const Case cases[] = {
      {"dword", REG_DWORD, Dword(70000), 70000},
      {"negative", REG_DWORD, Dword(0xFFFFFFFF), -1},
      {"text", REG_SZ, std::string("1248") + '\0', std::nullopt},
      {"qword", REG_QWORD, Dword(1248) + Dword(0), std::nullopt},
      {"binary", REG_BINARY, Dword(1248), std::nullopt},
      {"big-endian", REG_DWORD_BIG_ENDIAN, Dword(1248), std::nullopt},
  };
  // SetUp removed kParams, so the first WriteValue must create it. All values are written before
  // the key is opened.
  for (const Case& c : cases) ASSERT_TRUE(win32_test::WriteValue(kParams, c.name, c.type, c.data));
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(key->ReadInteger(c.name), *c.value) << c.name;
    } else {
      EXPECT_THROW(key->ReadInteger(c.name), ERegistryException) << c.name;
    }
  }
  // A missing value throws here, whereas ReadText returns an empty string for one.
  EXPECT_THROW(key->ReadInteger("missing"), ERegistryException);
}

TEST_F(ParametersTest, ReadTextTakesStringsAsStored) {
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    std::optional<std::string> value;  // nullopt: ERegistryException
  };
  // The reader passes REG_SZ and REG_EXPAND_SZ through byte for byte: no expansion, and high bytes
  // are unchanged. It stops at the first NUL ("ab\0cd" gives "ab"), accepts data with no
  // terminator and turns empty data into "". Any other type throws.
  const Case cases[] = {
      {"plain", REG_SZ, std::string("Wisp") + '\0', "Wisp"},
      {"unterminated", REG_SZ, "Wisp", "Wisp"},
      {"expandable", REG_EXPAND_SZ, std::string("%SystemRoot%x") + '\0', "%SystemRoot%x"},
      {"inner-nul", REG_SZ, std::string("ab\0cd", 5) + '\0', "ab"},
      {"no-data", REG_SZ, "", ""},
      {"high-bytes", REG_SZ, std::string("p\xE4ss") + '\0', "p\xE4ss"},
      {"dword", REG_DWORD, Dword(1), std::nullopt},
      {"multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5), std::nullopt},
      {"binary", REG_BINARY, "abc", std::nullopt},
  };
  for (const Case& c : cases) ASSERT_TRUE(win32_test::WriteValue(kParams, c.name, c.type, c.data));
  auto key = OpenParamsKey();
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(key->ReadText(c.name), *c.value) << c.name;
    } else {
      EXPECT_THROW(key->ReadText(c.name), ERegistryException) << c.name;
    }
  }
  EXPECT_EQ(key->ReadText("missing"), "");
}

TEST_F(ParametersTest, NetworkParametersFromTheKey) {
  CreateParamsKey(1248, "Wisp");
  {
    auto key = OpenParamsKey();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->HasValue("port"));
    EXPECT_FALSE(key->HasValue("listen"));
    const TListenerSettings defaults = ReadListenerSettings(*key);  // an old key: as before
    EXPECT_EQ(defaults.addresses, std::vector{asio::ip::make_address("0.0.0.0")});
    EXPECT_TRUE(defaults.allowed_hosts.Empty());
    EXPECT_EQ(defaults.max_connections, kDefaultMaxConnections);
    EXPECT_EQ(defaults.idle_timeout, kDefaultIdleTimeout);
  }
  const auto text = [](const char* value) { return std::string(value) + '\0'; };
  ASSERT_TRUE(win32_test::WriteValue(kParams, "listen", REG_SZ, text("127.0.0.1, ::1")));
  ASSERT_TRUE(win32_test::WriteValue(kParams, "allowed_hosts", REG_SZ, text("10.0.0.0/8")));
  ASSERT_TRUE(win32_test::WriteValue(kParams, "max_connections", REG_DWORD, Dword(20)));
  // An idle_timeout of 0 is kept as zero, not replaced by the default.
  ASSERT_TRUE(win32_test::WriteValue(kParams, "idle_timeout", REG_DWORD, Dword(0)));
  {
    auto key = OpenParamsKey();
    const TListenerSettings settings = ReadListenerSettings(*key);
    EXPECT_EQ(settings.addresses,
              (std::vector{asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")}));
    EXPECT_TRUE(settings.allowed_hosts.Allows(asio::ip::make_address("10.9.8.7")));
    EXPECT_FALSE(settings.allowed_hosts.Allows(asio::ip::make_address("11.9.8.7")));
    EXPECT_EQ(settings.max_connections, 20);
    EXPECT_EQ(settings.idle_timeout.count(), 0);
  }
  // Rewriting max_connections as REG_SZ makes the whole read throw, because ReadInteger accepts
  // only DWORDs.
  ASSERT_TRUE(win32_test::WriteValue(kParams, "max_connections", REG_SZ, text("20")));
  EXPECT_THROW(ReadListenerSettings(*OpenParamsKey()), ERegistryException);
}

TEST_F(ParametersTest, DeleteRemovesTheProductKeyWithEverythingBelow) {
  CreateParamsKey(1248, "Wisp");
  // A subkey two levels below kProduct and a value on kProduct itself check that the deletion is
  // recursive and covers values, not just Params.
  ASSERT_TRUE(win32_test::WriteValue(std::string(kProduct) + "\\Other\\Deep", "x", REG_SZ, "y"));
  ASSERT_TRUE(win32_test::WriteValue(kProduct, "loose", REG_DWORD, Dword(1)));
  EXPECT_TRUE(DeleteParamsAndProductKeys());
  EXPECT_FALSE(win32_test::KeyExists(kProduct));
  EXPECT_FALSE(DeleteParamsAndProductKeys());  // nothing left: failure, but no error
}

}  // namespace
}  // namespace pollwick::platform
