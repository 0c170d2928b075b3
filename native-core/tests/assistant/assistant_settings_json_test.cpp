/*
 * Checks how the assistant's settings are read from JSON: members that are given replace the
 * defaults, absent ones keep them, and input that does not fit fails as a whole with
 * "assistant_settings".
 */
#include "workspace/assistant/assistant_settings_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"

namespace tesmora::workspace::assistant {
namespace {

TEST(AssistantSettingsJson, MembersOverTheDefaults) {
  // Each address has its own port, so a value that ended up in the wrong field would show.
  auto all = read_assistant_settings_json(nlohmann::json{{"account_service", "https://127.0.0.1:1"},
                                                         {"openai_api", "https://127.0.0.1:2"},
                                                         {"huggingface_router", "https://127.0.0.1:3"},
                                                         {"registered_client_prefix", "app_test"},
                                                         {"mail_mcp", "https://127.0.0.1:4/mcp"},
                                                         {"crm", "https://127.0.0.1:5"},
                                                         {"ca_file", "/tmp/ca.pem"}});
  ASSERT_THAT(all, Succeeds());
  EXPECT_EQ(all->account_service_url, "https://127.0.0.1:1");
  EXPECT_EQ(all->openai_api_url, "https://127.0.0.1:2");
  EXPECT_EQ(all->huggingface_router_url, "https://127.0.0.1:3");
  EXPECT_EQ(all->registered_client_prefix, "app_test");
  EXPECT_EQ(all->mail_mcp_url, "https://127.0.0.1:4/mcp");
  EXPECT_EQ(all->crm_base_url, "https://127.0.0.1:5");
  EXPECT_EQ(all->extra_ca_file, std::filesystem::path("/tmp/ca.pem"));

  // An empty object is valid input. The CA file alone among the fields checked here has no default
  // and stays empty.
  auto none = read_assistant_settings_json(nlohmann::json::object());
  ASSERT_THAT(none, Succeeds());
  EXPECT_EQ(none->account_service_url, kOpenAiAccountServiceUrl);
  EXPECT_EQ(none->extra_ca_file, std::nullopt);
  EXPECT_EQ(none->mail_mcp_url, kMailMcpUrl);
  EXPECT_EQ(none->crm_base_url, kCrmBaseUrl);

  // The input must be an object, and its members must be strings with known names. The misspelt
  // "open_api" is refused and not skipped, so a typing error cannot quietly leave a default in
  // force. A null is not the same as leaving the member out.
  for (const nlohmann::json& bad : {nlohmann::json::array(), nlohmann::json{{"openai_api", 1}}, nlohmann::json{{"open_api", "https://x"}},
                                    nlohmann::json{{"ca_file", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THAT(read_assistant_settings_json(bad), FailsWith("assistant_settings"));
  }
}

}  // namespace
}  // namespace tesmora::workspace::assistant
