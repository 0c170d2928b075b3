// The ChatGPT sign-in in the real program: the page asks for it through the
// bridge, the desktop stage hands the authorization address to the browser
// (a log here), the test plays the browser against the account service's
// fake, and the page's state read through the bridge reports the account
// connected.
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/openai_account_fake.hpp"
#include "fakes/openai_api_fake.hpp"
#include "http/http_client.hpp"
#include "program_run.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

using namespace std::chrono_literals;

TEST(AssistantWindow, ChatGptSignInThroughTheBridgeAndTheBrowser) {
  PrivateKeyring keyring;  // the vault keeps its key here
  TempDir root;
  OpenAiAccountFake account;
  OpenAiApiFake api;
  const auto browser_log = root / "browser.log";
  const auto config = root / "e2e.json";
  write_file(config, nlohmann::json{{"assistant",
                                     {{"account_service", account.origin()},
                                      {"openai_api", api.origin()},
                                      {"ca_file", account.ca_file().string()}}},
                          {"browser_log", browser_log.string()}}
                         .dump());
  WebDriver driver({{"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"HOME", (root / "home").string()},
                    {"TESMORA_WORKSPACE_DATA", (root / "ws").string()},
                    {"TESMORA_E2E_CONFIG", config.string()},
                    {"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}});
  driver.start_session(required_env("TESMORA_E2E_BINARY"),
                       {"--e2e-frontend=" + required_env("TESMORA_E2E_FIXTURES") + "/frontend"});
  driver.post("/timeouts", {{"script", 60000}, {"pageLoad", 15000}});
  auto request = [&](const std::string& path, const nlohmann::json& data) {
    return invoke(driver, "workspace_request", {{"path", path}, {"data", data}});
  };

  const nlohmann::json started = request("assistant/auth/start", nlohmann::json::object());
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string url = started["ok"]["authorization_url"];
  EXPECT_EQ(started["ok"]["browser_opened"], true);
  EXPECT_TRUE(url.starts_with(account.origin() + "/api/accounts/authorize?")) << url;
  ASSERT_TRUE(eventually([&] { return !log_lines(browser_log).empty(); }));
  EXPECT_EQ(log_lines(browser_log), std::vector<std::string>{url});
  EXPECT_EQ(request("assistant/state", nullptr)["ok"]["chatgpt"]["pending"], true);

  // The browser: consent at the account service, then back to the program.
  auto browser = http::HttpClient::create({.https_only = false,
                                           .connect_timeout = 30s,
                                           .total_timeout = 60s,
                                           .extra_ca_file = account.ca_file(),
                                           .no_proxy = true})
                     .value();
  auto consent = browser->fetch({.url = url}, 1 << 16);
  ASSERT_TRUE(consent.has_value());
  ASSERT_EQ(consent->head.status, 302);
  auto back = browser->fetch({.url = std::string(consent->head.header("location").value_or(""))}, 1 << 16);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->head.status, 200);

  nlohmann::json chatgpt;
  EXPECT_TRUE(eventually([&] {
    chatgpt = request("assistant/state", nullptr)["ok"]["chatgpt"];
    return chatgpt["connected"] == true;
  }));
  EXPECT_EQ(chatgpt["selected"], "app_dyn_Registered-1");
  EXPECT_EQ(chatgpt["pending"], false);
  EXPECT_EQ(chatgpt["accounts"][0]["email"], "ana@example.com");
  driver.end_session();
}

}  // namespace
}  // namespace tesmora::testing
