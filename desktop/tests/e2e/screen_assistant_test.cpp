// A space's assistant page of the built front end in the real main window,
// at the window's smallest size: the empty chat, the provider dialog, and a
// ChatGPT sign-in whose address the desktop stage hands to the browser (a log
// here) while the dialog shows the pending sign-in until it is cancelled.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/openai_account_fake.hpp"
#include "fakes/openai_api_fake.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kAssistantPage = "tesmora://localhost/workspace.html?view=spaces";
const std::string kPending = "Waiting for you to finish signing in to ChatGPT in your browser.";

TEST(ScreenAssistant, AssistantPageFitsAndAChatGptSignInWaitsForTheBrowser) {
  const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
  ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
  PrivateKeyring keyring;  // the assistant's vault keeps its key here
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
  // No --e2e-frontend: the program serves the front end it was built with.
  driver.start_session(required_env("TESMORA_E2E_BINARY"), {});
  driver.post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  ASSERT_TRUE(driver.post("/url", {{"url", kAssistantPage}}).ok());
  ASSERT_TRUE(show_at_smallest_size(driver));

  // Once the state is read, an empty message box keeps Send disabled with its reason.
  ASSERT_TRUE(eventually([&] { return !texts_of(driver, "section.as-space [data-reason=\"empty\"]").empty(); }));
  EXPECT_FALSE(texts_of(driver, "section.as-space button[name=\"send\"]:disabled").empty());
  EXPECT_TRUE(wait_for_text(driver, "p.as-invite",
                            "No messages yet. Ask the assistant about this space to start the conversation."));
  EXPECT_TRUE(screen_fits(driver, {by_name("message"), by_name("send"), by_name("mascot"), by_name("provider-settings"),
                                   by_name("services"), by_name("create-space")}));

  click(driver, by_name("provider-settings"));
  click(driver, "input[name=\"provider\"][value=\"chatgpt\"]");
  EXPECT_TRUE(wait_for_text(driver, "section.as-space .as-provider", "ChatGPT · no model chosen"));
  click(driver, by_name("sign-in"));
  EXPECT_TRUE(wait_for_text(driver, ".as-sign-in-pending p", kPending));
  ASSERT_TRUE(eventually([&] { return !log_lines(browser_log).empty(); }));
  const auto opened = log_lines(browser_log);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(account.origin() + "/api/accounts/authorize?")) << opened[0];
  // In the window the browser opened the address: the dialog does not repeat it.
  EXPECT_TRUE(texts_of(driver, ".as-address").empty());
  EXPECT_TRUE(screen_fits(driver, {by_name("cancel-sign-in"), by_name("close-provider"), by_name("list-models")}));

  click(driver, by_name("cancel-sign-in"));
  EXPECT_TRUE(wait_for_text(driver, ".as-chatgpt > p", "ChatGPT is not connected."));
  EXPECT_TRUE(texts_of(driver, ".as-sign-in-pending").empty());
  driver.end_session();
}

}  // namespace
}  // namespace tesmora::testing
