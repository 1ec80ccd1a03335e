/*
 * Checks switch parsing against a table of arguments, then runs install and uninstall against a
 * fake system. After each run the tests inspect its registry, parameters key, product key, event
 * log and message boxes. The fixture declares the fake system and the loop before the module, so
 * both exist when the module is built from them.
 */
#include "service/installer.h"

#include <gtest/gtest.h>

#include "testing/fake_event_log.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

using platform::MessageKind;

TEST(SwitchesTest, SlashOrHyphenAndTheNameInAnyCase) {
  struct Case {
    std::vector<std::string> arguments;
    bool install, uninstall, silent;
  } cases[] = {
      {{}, false, false, false},
      {{"/install"}, true, false, false},
      {{"-INSTALL", "/Silent"}, true, false, true},
      {{"x", "-uninstall"}, false, true, false},
      {{"/uninstall", "/install"}, true, true, false},
      {{"install", "--install", "/install ", "/installx", "/"}, false, false, false},
      {{"/SILENT"}, false, false, true},
  };
  for (const Case& c : cases) {
    const TSwitches s = ParseSwitches(c.arguments);
    EXPECT_EQ(s.install, c.install);
    EXPECT_EQ(s.uninstall, c.uninstall);
    EXPECT_EQ(s.silent, c.silent);
  }
}

class InstallerTest : public ::testing::Test {
 protected:
  // Every test starts with no parameters key; a test that needs one sets it itself.
  InstallerTest() { system_.params.reset(); }

  // Collects the boxes of one kind as "caption: text", the form the expectations compare against.
  std::vector<std::string> Boxes(MessageKind kind) {
    std::vector<std::string> texts;
    for (const auto& m : system_.messages) {
      if (m.kind == kind) texts.push_back(m.caption + ": " + m.text);
    }
    return texts;
  }

  testing::FakeSystem system_;
  testing::FakeEventLog& log_ = system_.event_log;
  asio::io_context loop_;
  TPollwick module_{loop_, system_};
};

TEST_F(InstallerTest, InstallRegistersCreatesTheParametersAndSaysSo) {
  EXPECT_EQ(InstallRun(system_, module_, false), 0);
  EXPECT_TRUE(system_.registry.installed);
  ASSERT_TRUE(system_.params);
  EXPECT_EQ(std::get<int32_t>(system_.params->at("port")), 1248);
  EXPECT_EQ(std::get<std::string>(system_.params->at("password")), "Wisp");
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Pollwick installed"});
  EXPECT_EQ(Boxes(MessageKind::kInformation),
            std::vector<std::string>{"Information: Service installed successfully"});
  // No service manager is left open once the run returns.
  EXPECT_EQ(system_.registry.open_managers, 0);
}

TEST_F(InstallerTest, ExistingParametersAreLeftAsTheyAre) {
  system_.params =
      std::map<std::string, testing::FakeParamsKey::Value>{{"password", std::string("mine")}};
  EXPECT_EQ(InstallRun(system_, module_, true), 0);
  // An existing key is not filled in: the default port is not added to it.
  EXPECT_EQ(system_.params->count("port"), 0u);
  EXPECT_EQ(std::get<std::string>(system_.params->at("password")), "mine");
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Pollwick installed"});
  EXPECT_TRUE(system_.messages.empty());  // silent
}

TEST_F(InstallerTest, InstallingTwiceFailsAndChangesNothing) {
  system_.registry.installed = true;
  EXPECT_EQ(InstallRun(system_, module_, true), 1);
  EXPECT_EQ(Boxes(MessageKind::kError),
            std::vector<std::string>{
                "Error: Service \"Skyglass NT agent\" failed to install with error: \"System "
                "Error.  Code: 1073.\r\nThe specified service already exists.\""});
  // RegisterService fails first, so the after-install handler never runs: no parameters are
  // created and no event is logged.
  EXPECT_FALSE(system_.params);
  EXPECT_TRUE(log_.Events().empty());
}

TEST_F(InstallerTest, AParametersFailureIsLoggedAndTheServiceStays) {
  system_.fail_params_creation = true;
  // The handler logs the failure as an error event without throwing, so the run still succeeds and
  // the success box is shown.
  EXPECT_EQ(InstallRun(system_, module_, false), 0);
  EXPECT_TRUE(system_.registry.installed);
  const auto events = log_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Pollwick  1.0.6.2 installation failed");
  EXPECT_EQ(events[0].type, platform::EventType::kError);
  EXPECT_EQ(Boxes(MessageKind::kInformation).size(), 1u);
}

TEST_F(InstallerTest, AHandlerThatCannotLogTakesTheServiceBack) {
  log_.refuse_source = true;
  // A refused event source makes the handler throw, and InstallRun removes the service it had just
  // registered.
  EXPECT_EQ(InstallRun(system_, module_, true), 1);
  EXPECT_FALSE(system_.registry.installed);
  ASSERT_EQ(Boxes(MessageKind::kError).size(), 1u);
  EXPECT_NE(Boxes(MessageKind::kError)[0].find("Unable to register event source."),
            std::string::npos);
}

TEST_F(InstallerTest, AManagerThatCannotBeOpenedEndsTheRun) {
  system_.registry.can_open = false;
  // Both runs fail in OpenManager; the box is shown even though silent is true, and the fake's
  // executable name is "pollwick".
  for (auto run : {&InstallRun, &UninstallRun}) {
    // Cleared for each run so that run's single box is counted alone.
    system_.messages.clear();
    EXPECT_EQ(run(system_, module_, true), 1);
    ASSERT_EQ(system_.messages.size(), 1u);
    EXPECT_EQ(system_.messages[0].caption, "Application Error");
    const std::string& text = system_.messages[0].text;
    EXPECT_EQ(text.rfind("Exception EOSError in module pollwick at ", 0), 0u) << text;
    EXPECT_NE(text.find(".\nSystem Error.  Code: 5.\r\nAccess is denied."), std::string::npos);
  }
  EXPECT_FALSE(system_.params);
  EXPECT_TRUE(log_.Events().empty());
}

TEST_F(InstallerTest, UninstallRemovesServiceAndKeys) {
  // Installing first creates the service and its parameters; the log is cleared so only the
  // uninstall event is compared.
  ASSERT_EQ(InstallRun(system_, module_, true), 0);
  log_.Clear();
  EXPECT_EQ(UninstallRun(system_, module_, false), 0);
  EXPECT_FALSE(system_.registry.installed);
  EXPECT_FALSE(system_.params);
  EXPECT_FALSE(system_.product_key);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Pollwick  1.0.6.2 has been uninstalled"});
  EXPECT_EQ(Boxes(MessageKind::kInformation),
            std::vector<std::string>{"Information: Service uninstalled successfully"});
}

TEST_F(InstallerTest, UninstallWithoutParametersLeavesTheProductKey) {
  system_.registry.installed = true;
  system_.product_key = true;
  EXPECT_EQ(UninstallRun(system_, module_, true), 0);
  // With no parameters key the product key is left in place, yet the run still logs its event and
  // returns 0.
  EXPECT_TRUE(system_.product_key);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Pollwick  1.0.6.2 has been uninstalled"});
}

TEST_F(InstallerTest, UninstallingWhatIsNotInstalledFails) {
  system_.params = std::map<std::string, testing::FakeParamsKey::Value>{{"port", 1}};
  // RemoveService fails with code 1060, so the handler never runs: the parameters stay and nothing
  // is logged.
  EXPECT_EQ(UninstallRun(system_, module_, true), 1);
  EXPECT_TRUE(system_.params);
  EXPECT_TRUE(log_.Events().empty());
  ASSERT_EQ(Boxes(MessageKind::kError).size(), 1u);
  EXPECT_EQ(Boxes(MessageKind::kError)[0].rfind(
                "Error: Service \"Skyglass NT agent\" failed to uninstall with error: \"System "
                "Error.  Code: 1060.",
                0),
            0u);
}

}  // namespace
}  // namespace pollwick
