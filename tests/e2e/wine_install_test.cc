// The Windows agent's install and uninstall runs under Wine: the registration and parameters
// they leave in the registry, a start of the installed service, and the failures.
#include <regex>
#include <string>
#include <vector>

#include "wine_support.h"

namespace pollwick::e2e {
namespace {

using namespace std::chrono_literals;

// The agent sits in a directory with a space in its name, as under "Program Files".
class WineInstallTest : public WineFixture {
 protected:
  WineInstallTest() : WineFixture("pollwick agent") {}

  // Runs the agent with `switches`; the events it reported go to `events`.
  int Run(const std::vector<std::string>& switches, std::vector<WineEvent>* events = nullptr) {
    std::vector<std::string> arguments = {AgentPath()};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    std::string output;
    const int exit_code = Wine(arguments, &output, {kEventTrace});
    if (events != nullptr) *events = ParseWineEvents(output);
    return exit_code;
  }

  // `reg query` of a key: its text, or "" when the key does not exist.
  std::string Query(const char* key) {
    std::string output;
    return Wine({"reg", "query", key}, &output) == 0 ? output : "";
  }

  static bool Has(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
  }
};

TEST_F(WineInstallTest, InstallStartAndUninstall) {
  std::vector<WineEvent> events;
  ASSERT_EQ(Run({"/install", "/silent"}, &events), 0);
  EXPECT_EQ(Texts(events, kInformation), std::vector<std::string>{"Pollwick installed"});

  const std::string service = Query(kServiceKey);
  EXPECT_NE(service.find("ImagePath    REG_SZ    \"" + WinePath(AgentPath()) + "\""),
            std::string::npos)
      << "the path is quoted: " << service;
  EXPECT_TRUE(Has(service, R"(DisplayName\s+REG_SZ\s+Skyglass NT agent)")) << service;
  EXPECT_TRUE(Has(service, R"(Start\s+REG_DWORD\s+0x2\b)")) << service;
  EXPECT_TRUE(Has(service, R"(Type\s+REG_DWORD\s+0x10\b)")) << service;
  EXPECT_TRUE(Has(service, R"(ErrorControl\s+REG_DWORD\s+0x1\b)")) << service;
  const std::string params = Query(kParamsKey);
  EXPECT_TRUE(Has(params, R"(port\s+REG_DWORD\s+0x4e0\b)")) << params;
  EXPECT_TRUE(Has(params, R"(password\s+REG_SZ\s+)" + password_)) << params;

  // A second install fails and leaves the registry as it was.
  EXPECT_EQ(Run({"-INSTALL", "-Silent"}), 1);
  EXPECT_EQ(Query(kParamsKey), params);
  EXPECT_EQ(Query(kServiceKey), service);

  // The installed service starts and answers with the configured password.
  uint16_t port = kDefaultPort;
  if (!PortIsFree(kDefaultPort)) {
    port = FreeLoopbackPort();
    ASSERT_EQ(Wine({"reg", "add", kParamsKey, "/v", "port", "/t", "REG_DWORD", "/d",
                    std::to_string(port), "/f"}),
              0);
  }
  const size_t offset = LogSize();
  ASSERT_EQ(Wine({"net", "start", "Pollwick"}), 0);
  ASSERT_TRUE(WaitForEventText(offset, "Pollwick is now responding to queries.", 60s));
  auto client = TcpClient::Connect(port, 5s);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Ask(password_ + "&1"), POLLWICK_EXPECTED_VERSION);
  EXPECT_EQ(client->Ask("wrong&1"), "ERROR:Wrong password");
  ASSERT_EQ(Wine({"net", "stop", "Pollwick"}), 0);
  EXPECT_EQ(ServiceState(), 1);

  ASSERT_EQ(Run({"/uninstall", "/silent"}, &events), 0);
  EXPECT_EQ(
      Texts(events, kInformation),
      std::vector<std::string>{"Pollwick  " POLLWICK_EXPECTED_VERSION " has been uninstalled"});
  EXPECT_EQ(ServiceState(), -1);
  EXPECT_EQ(Query(kServiceKey), "");
  EXPECT_EQ(Query(kParamsKey), "");
  EXPECT_EQ(Query(kProductKey), "");
  EXPECT_NE(Query(kSourceKey), "") << "the event source stays registered";

  EXPECT_EQ(Run({"/uninstall", "/silent"}, &events), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(WineInstallTest, ExistingParametersAreLeftUntouched) {
  ASSERT_EQ(Wine({"reg", "add", kParamsKey, "/v", "port", "/t", "REG_DWORD", "/d", "4321", "/f"}),
            0);
  ASSERT_EQ(Run({"/uninstall", "/install", "/silent"}), 0) << "INSTALL wins over UNINSTALL";
  const std::string params = Query(kParamsKey);
  EXPECT_TRUE(Has(params, R"(port\s+REG_DWORD\s+0x10e1\b)")) << params;
  EXPECT_FALSE(Has(params, "password")) << params;
  EXPECT_NE(Query(kServiceKey), "");
}

}  // namespace
}  // namespace pollwick::e2e
