// The agent's message table, read back from the built executable.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pollwick::platform {
namespace {

// Three blocks of one message each, in ascending order of identifier, each message "%1\r\n".
constexpr unsigned char kExpectedTable[76] = {
    0x03, 0x00, 0x00, 0x00,                                                  // blocks
    0x01, 0x00, 0x02, 0x40, 0x01, 0x00, 0x02, 0x40, 0x28, 0x00, 0x00, 0x00,  // information
    0x03, 0x00, 0x02, 0x80, 0x03, 0x00, 0x02, 0x80, 0x34, 0x00, 0x00, 0x00,  // warning
    0x02, 0x00, 0x02, 0xC0, 0x02, 0x00, 0x02, 0xC0, 0x40, 0x00, 0x00, 0x00,  // error
    0x0C, 0x00, 0x00, 0x00, '%',  '1',  '\r', '\n', 0x00, 0x00, 0x00, 0x00,  //
    0x0C, 0x00, 0x00, 0x00, '%',  '1',  '\r', '\n', 0x00, 0x00, 0x00, 0x00,  //
    0x0C, 0x00, 0x00, 0x00, '%',  '1',  '\r', '\n', 0x00, 0x00, 0x00, 0x00,  //
};

// Maps the built agent executable as a data file, so its resources can be read without running its
// code.
class MessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(POLLWICK_AGENT_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // GetLastError tells why the load failed.
    ASSERT_NE(module_, nullptr) << POLLWICK_AGENT_EXE << ": error " << GetLastError();
  }
  void TearDown() override {
    // Guarded, because a failed SetUp leaves module_ null.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(MessageTableTest, ResourceHasTheEventLogLayout) {
  // Message table 1 in US English, the resource that the event log draws event texts from.
  HRSRC resource =
      FindResourceExA(module_, reinterpret_cast<LPCSTR>(RT_MESSAGETABLE), MAKEINTRESOURCEA(1),
                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(resource, nullptr);
  // The size must match exactly before the bytes are compared, so a longer table also fails.
  ASSERT_EQ(SizeofResource(module_, resource), sizeof kExpectedTable);
  const void* data = LockResource(LoadResource(module_, resource));
  ASSERT_NE(data, nullptr);
  // Compared byte for byte against kExpectedTable.
  EXPECT_EQ(std::memcmp(data, kExpectedTable, sizeof kExpectedTable), 0);
}

TEST_F(MessageTableTest, EveryEventShowsItsTextVerbatim) {
  // Each of the three event identifiers in the table.
  for (DWORD id : {0x40020001u, 0x80020003u, 0xC0020002u}) {
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>("Pollwick has stopped")};
    char text[128] = {};
    // FORMAT_MESSAGE_ARGUMENT_ARRAY reads inserts as an array of DWORD_PTR, so %1 takes the first
    // string.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                        module_, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        text, sizeof text, reinterpret_cast<va_list*>(inserts));
    // Each message must produce the insert followed by CRLF and nothing more.
    EXPECT_EQ(std::string(text, length), "Pollwick has stopped\r\n") << std::hex << id;
  }
}

}  // namespace
}  // namespace pollwick::platform
