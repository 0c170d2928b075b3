// The BI window in the real program: a saved connection opens the signed-in
// dashboard in a private window of its own, the page there reaches nothing
// of the shell and nowhere but its origin, an expired session is renewed by
// one native sign-in, and a failed renewal reaches the main window.
#include <httplib.h>

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "fakes/superset_fake.hpp"
#include "program_run.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTitle = "Business intelligence \u00B7 Tesmora";

// The requests of `fake` for `method` and `path`.
std::vector<LoggedRequest> received(SupersetFake& fake, const std::string& method, const std::string& path) {
  std::vector<LoggedRequest> found;
  for (auto& request : fake.server().requests()) {
    if (request.method == method && request.path == path) found.push_back(request);
  }
  return found;
}

class BiWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    fake_ = new SupersetFake();
    other_ = new LoopbackServer();
    plain_ = new LoopbackServer(LoopbackServer::Options{.plain_http = true});
    scenario_.escape_targets = {other_->origin() + "/other", plain_->origin() + "/plain",
                                "https://user:secret@127.0.0.1:" + std::to_string(fake_->server().port()) + "/userinfo"};
    fake_->configure(scenario_);

    const auto config = folders_->path() / "e2e.json";
    const std::string ca = fake_->ca_file().string();
    write_file(config, nlohmann::json{{"tavrimeno", {{"ca_file", ca}}}, {"bi", {{"ca_file", ca}}}}.dump());
    std::map<std::string, std::string> environment{
        {"XDG_DATA_HOME", (folders_->path() / "data").string()},
        {"XDG_CONFIG_HOME", (folders_->path() / "config").string()},
        {"HOME", (folders_->path() / "home").string()},
        {"TESMORA_WORKSPACE_DATA", (folders_->path() / "ws").string()},
        {"TESMORA_E2E_CONFIG", config.string()},
        // The vault keeps its key in a keyring of this run's own.
        {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
    };
    driver_ = new WebDriver(environment);
    driver_->start_session(required_env("TESMORA_E2E_BINARY"),
                           {"--e2e-frontend=" + required_env("TESMORA_E2E_FIXTURES") + "/frontend"});
    driver_->post("/timeouts", {{"script", 60000}, {"pageLoad", 15000}});
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete plain_;
    delete other_;
    delete fake_;
    delete folders_;
    delete keyring_;
  }
  static nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return invoke(*driver_, command, args);
  }
  static nlohmann::json save() {
    return call("bi_save_connection", {{"dashboardUrl", fake_->dashboard_url()},
                                       {"username", scenario_.username},
                                       {"password", scenario_.password}});
  }
  // The dashboard was fetched with the session cookie `value`.
  static bool dashboard_fetched_with(const std::string& value) {
    for (const auto& request : received(*fake_, "GET", "/superset/dashboard/12/")) {
      if (request.header("cookie").find("session=" + value) != std::string::npos) return true;
    }
    return false;
  }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static SupersetFake* fake_;
  static LoopbackServer* other_;
  static LoopbackServer* plain_;
  static WebDriver* driver_;
  static SupersetFake::Scenario scenario_;
  static std::vector<std::string> session_values_;
};
PrivateKeyring* BiWindow::keyring_ = nullptr;
TempDir* BiWindow::folders_ = nullptr;
SupersetFake* BiWindow::fake_ = nullptr;
LoopbackServer* BiWindow::other_ = nullptr;
LoopbackServer* BiWindow::plain_ = nullptr;
WebDriver* BiWindow::driver_ = nullptr;
SupersetFake::Scenario BiWindow::scenario_;
std::vector<std::string> BiWindow::session_values_;

TEST_F(BiWindow, SaveOpensTheSignedInDashboardInAWindowThatReachesNothingElse) {
  ASSERT_EQ(call("install_app", {{"id", "bi"}})["ok"]["installed"], true);
  const nlohmann::json saved = save();
  ASSERT_EQ(saved, (nlohmann::json{{"ok", {{"configured", true}, {"dashboard_url", fake_->dashboard_url()},
                                           {"username", "analyst"}}}}));
  session_values_.push_back(fake_->session_value());
  EXPECT_TRUE(eventually([] { return x_windows_titled(kTitle).size() == 1; }));
  ASSERT_TRUE(eventually([] { return dashboard_fetched_with(session_values_.back()); }, std::chrono::seconds(60)));
  for (const auto& request : received(*fake_, "GET", "/superset/dashboard/12/")) {
    EXPECT_EQ(request.header("user-agent"), "Tesmora/0.4.0 BI");
  }

  // The page reported, tried a pop-up and its three ways out, and reloaded.
  ASSERT_TRUE(eventually([] { return received(*fake_, "POST", "/report").size() >= 2; }, std::chrono::seconds(60)));
  for (const auto& report : received(*fake_, "POST", "/report")) {
    EXPECT_EQ(nlohmann::json::parse(report.body), (nlohmann::json{{"bridge", "undefined"}, {"handler", false}, {"popup", false}}));
  }
  EXPECT_TRUE(received(*fake_, "GET", "/popup").empty());
  EXPECT_TRUE(received(*fake_, "GET", "/userinfo").empty());
  EXPECT_TRUE(other_->requests().empty());
  EXPECT_TRUE(plain_->requests().empty());

  // Opening again brings the same window forward.
  const auto posts = received(*fake_, "POST", "/login/").size();
  EXPECT_EQ(call("bi_open_dashboard"), (nlohmann::json{{"ok", nullptr}}));
  EXPECT_EQ(received(*fake_, "POST", "/login/").size(), posts);
  EXPECT_EQ(x_windows_titled(kTitle).size(), 1u);
}

TEST_F(BiWindow, AnExpiredSessionIsRenewedByOneNativeSignIn) {
  const auto posts = received(*fake_, "POST", "/login/").size();
  ASSERT_FALSE(fake_->session_value().empty());
  fake_->expire_session();
  ASSERT_TRUE(eventually([&] { return received(*fake_, "POST", "/login/").size() == posts + 1; },
                         std::chrono::seconds(60)));
  session_values_.push_back(fake_->session_value());
  EXPECT_TRUE(eventually([] { return dashboard_fetched_with(session_values_.back()); }, std::chrono::seconds(60)));
  // One sign-in only: the renewed session holds.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(received(*fake_, "POST", "/login/").size(), posts + 1);
  EXPECT_EQ(x_windows_titled(kTitle).size(), 1u);
}

TEST_F(BiWindow, AFailedRenewalReachesTheMainWindow) {
  // A new window: its automatic sign-in is not held back by the last one.
  ASSERT_TRUE(save().contains("ok"));
  session_values_.push_back(fake_->session_value());
  ASSERT_TRUE(eventually([] { return dashboard_fetched_with(session_values_.back()); }, std::chrono::seconds(60)));
  const nlohmann::json listening = driver_->run(R"JS(
    const done = arguments[0];
    window.biErrors = [];
    window.tesmoraShell.listen('bi-connection-error', (payload) => window.biErrors.push(payload))
        .then(() => done(true), (error) => done({ error }));
  )JS");
  ASSERT_EQ(listening, true);
  auto limited = scenario_;
  limited.login_status = 429;
  fake_->configure(limited);
  fake_->expire_session();
  nlohmann::json errors;
  EXPECT_TRUE(eventually([&] {
    errors = driver_->run("arguments[0](window.biErrors);");
    return errors.is_array() && !errors.empty();
  }, std::chrono::seconds(60)));
  EXPECT_EQ(errors, nlohmann::json::array({{{"code", "bi_rate_limited"},
                                            {"message", "Too many BI sign-in attempts. Wait before trying again."}}}));
  fake_->configure(scenario_);
}

TEST_F(BiWindow, RemovingTheApplicationClosesTheWindowAndForgetsTheConnection) {
  ASSERT_EQ(x_windows_titled(kTitle).size(), 1u);
  const fs::path vault = folders_->path() / "data" / "cz.tesmora.desktop" / "bi" / "connection.v1.enc";
  ASSERT_TRUE(fs::exists(vault));
  EXPECT_EQ(call("uninstall_app", {{"id", "bi"}})["ok"]["installed"], false);
  EXPECT_TRUE(eventually([] { return x_windows_titled(kTitle).empty(); }));
  EXPECT_FALSE(fs::exists(vault));
  EXPECT_EQ(call("bi_open_dashboard")["err"]["code"], "extension_not_installed");
}

TEST_F(BiWindow, NoFileOfTheRunHoldsThePasswordOrASessionCookie) {
  const fs::path root = folders_->path();
  EXPECT_THAT(files_holding(root, scenario_.password), ::testing::IsEmpty());
  for (const auto& value : session_values_) {
    SCOPED_TRACE(value);
    EXPECT_THAT(files_holding(root, "session=" + value), ::testing::IsEmpty());
    EXPECT_THAT(files_holding(root, value), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace tesmora::testing
