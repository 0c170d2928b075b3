#include "e2e/e2e_config.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::TempDir;
using tesmora::testing::write_file;

using Kind = shell::DialogOutcome::Kind;

TEST(E2eConfig, ReadsEveryMember) {
  auto config = parse_e2e_config(R"({
    "tavrimeno": {"sandbox": "https://127.0.0.1:4443", "production": "https://127.0.0.1:4444",
                  "ca_file": "/tmp/ca.pem"},
    "bi": {"ca_file": "/tmp/bi-ca.pem"},
    "dialogs": ["chosen /tmp/a folder", "cancel", "none"],
    "browser_log": "/tmp/browser.log",
    "assistant": {"account_service": "https://127.0.0.1:4445", "openai_api": "https://127.0.0.1:4446",
                  "huggingface_router": "https://127.0.0.1:4447", "registered_client_prefix": "app_test",
                  "ca_file": "/tmp/assistant-ca.pem"}})");
  ASSERT_THAT(config, Succeeds());
  EXPECT_EQ(config->tavrimeno_sandbox, "https://127.0.0.1:4443");
  EXPECT_EQ(config->tavrimeno_production, "https://127.0.0.1:4444");
  EXPECT_EQ(config->tavrimeno_ca_file, std::filesystem::path("/tmp/ca.pem"));
  EXPECT_EQ(config->bi_ca_file, std::filesystem::path("/tmp/bi-ca.pem"));
  ASSERT_EQ(config->dialogs.size(), 3u);
  EXPECT_EQ(config->dialogs[0], (shell::DialogOutcome{Kind::chosen, "/tmp/a folder"}));
  EXPECT_EQ(config->dialogs[1].kind, Kind::cancelled);
  EXPECT_EQ(config->dialogs[2].kind, Kind::no_answer);
  EXPECT_EQ(config->browser_log, std::filesystem::path("/tmp/browser.log"));
  ASSERT_TRUE(config->assistant);
  EXPECT_EQ(config->assistant->account_service_url, "https://127.0.0.1:4445");
  EXPECT_EQ(config->assistant->openai_api_url, "https://127.0.0.1:4446");
  EXPECT_EQ(config->assistant->huggingface_router_url, "https://127.0.0.1:4447");
  EXPECT_EQ(config->assistant->registered_client_prefix, "app_test");
  EXPECT_EQ(config->assistant->extra_ca_file, std::filesystem::path("/tmp/assistant-ca.pem"));
}

TEST(E2eConfig, EveryMemberIsOptional) {
  auto config = parse_e2e_config("{}");
  ASSERT_THAT(config, Succeeds());
  EXPECT_FALSE(config->tavrimeno_sandbox);
  EXPECT_FALSE(config->tavrimeno_ca_file);
  EXPECT_FALSE(config->bi_ca_file);
  EXPECT_TRUE(config->dialogs.empty());
  EXPECT_FALSE(config->browser_log);
  EXPECT_FALSE(config->assistant);
}

TEST(E2eConfig, RefusesMalformedSettings) {
  for (const char* text : {"", "[]", "{", R"({"tavrimeno": "x"})", R"({"tavrimeno": {"sandbox": 1}})",
                           R"({"bi": "x"})", R"({"bi": {"ca_file": 1}})",
                           R"({"dialogs": "cancel"})", R"({"dialogs": ["chosen "]})",
                           R"({"dialogs": ["Cancel"]})", R"({"dialogs": [1]})",
                           R"({"browser_log": false})", R"({"assistant": []})",
                           R"({"assistant": {"openai_api": 1}})", R"({"assistant": {"api": "x"}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_e2e_config(text), FailsWith("e2e_config"));
  }
}

TEST(DialogScript, AnswersInOrderThenGivesNoAnswer) {
  shell::DialogScript script({{Kind::chosen, "/x"}, {Kind::cancelled, {}}});
  EXPECT_EQ(script.next(), (shell::DialogOutcome{Kind::chosen, "/x"}));
  EXPECT_EQ(script.next().kind, Kind::cancelled);
  EXPECT_EQ(script.next().kind, Kind::no_answer);
  EXPECT_EQ(script.next().kind, Kind::no_answer);
}

TEST(ModulePagesFromFolder, ServesOnlyValidModulePaths) {
  TempDir dir;
  const std::string digest(64, 'b');
  std::filesystem::create_directories(dir.path() / "pohoda" / digest);
  write_file(dir.path() / "pohoda" / digest / "index.html", "<p>m</p>");
  write_file(dir.path() / "secret.txt", "s");
  auto source = module_pages_from_folder(dir.path());
  auto page = source("/pohoda/" + digest + "/index.html");
  ASSERT_THAT(page, Succeeds());
  EXPECT_EQ(*page, "<p>m</p>");
  EXPECT_THAT(source("/pohoda/" + std::string(64, 'c') + "/index.html"), FailsWith("interface_update"));
  EXPECT_THAT(source("/../secret.txt"), FailsWith("interface_missing"));
  EXPECT_THAT(source("/pohoda/" + digest + "/../../secret.txt"), FailsWith("interface_missing"));
}

}  // namespace
}  // namespace tesmora::desktop
