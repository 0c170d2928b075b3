/*
 * Checks the three pieces an end-to-end run is built from: a parser turning JSON text into
 * settings, a file acting as a queue of answers for dialogs, and a page source reading module
 * pages from a folder. The parser works on text alone, while the other two run against real files
 * in a fresh temporary folder. The answer file carries state between calls, because each answer
 * taken is removed from it, so the order of calls in those tests matters.
 */
#include "e2e/e2e_config.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/dialog_answer_file.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::TempDir;
using tesmora::testing::write_file;

using Kind = shell::DialogOutcome::Kind;

// Each value in the text differs from the others, so a member stored in the wrong field shows up.
// The four ca_file entries, for example, name different files.
TEST(E2eConfig, ReadsEveryMember) {
  auto config = parse_e2e_config(R"({
    "tavrimeno": {"sandbox": "https://127.0.0.1:4443", "production": "https://127.0.0.1:4444",
                  "ca_file": "/tmp/ca.pem"},
    "bi": {"ca_file": "/tmp/bi-ca.pem"},
    "dialog_answers": "/tmp/dialog answers.json",
    "browser_log": "/tmp/browser.log",
    "assistant": {"account_service": "https://127.0.0.1:4445", "openai_api": "https://127.0.0.1:4446",
                  "huggingface_router": "https://127.0.0.1:4447", "registered_client_prefix": "app_test",
                  "ca_file": "/tmp/assistant-ca.pem"}})");
  // Stops the test here if parsing failed, because the lines below read through the result.
  ASSERT_THAT(config, Succeeds());
  EXPECT_EQ(config->tavrimeno_sandbox, "https://127.0.0.1:4443");
  EXPECT_EQ(config->tavrimeno_production, "https://127.0.0.1:4444");
  EXPECT_EQ(config->tavrimeno_ca_file, std::filesystem::path("/tmp/ca.pem"));
  EXPECT_EQ(config->bi_ca_file, std::filesystem::path("/tmp/bi-ca.pem"));
  EXPECT_EQ(config->dialog_answers, std::filesystem::path("/tmp/dialog answers.json"));
  EXPECT_EQ(config->browser_log, std::filesystem::path("/tmp/browser.log"));
  // The assistant block is optional as a whole, so it must be present before its members are read.
  ASSERT_TRUE(config->assistant);
  EXPECT_EQ(config->assistant->account_service_url, "https://127.0.0.1:4445");
  EXPECT_EQ(config->assistant->openai_api_url, "https://127.0.0.1:4446");
  EXPECT_EQ(config->assistant->huggingface_router_url, "https://127.0.0.1:4447");
  EXPECT_EQ(config->assistant->registered_client_prefix, "app_test");
  EXPECT_EQ(config->assistant->extra_ca_file, std::filesystem::path("/tmp/assistant-ca.pem"));
}

// An empty object is a valid configuration: an absent member is left unset and is no error.
TEST(E2eConfig, EveryMemberIsOptional) {
  auto config = parse_e2e_config("{}");
  ASSERT_THAT(config, Succeeds());
  EXPECT_FALSE(config->tavrimeno_sandbox);
  EXPECT_FALSE(config->tavrimeno_ca_file);
  EXPECT_FALSE(config->bi_ca_file);
  EXPECT_FALSE(config->dialog_answers);
  EXPECT_FALSE(config->browser_log);
  EXPECT_FALSE(config->assistant);
}

TEST(E2eConfig, RefusesMalformedSettings) {
  // A wrong type is refused at the top level and inside a nested object. Unknown keys are refused
  // too: "dialogs" and the assistant's "api" fail instead of being ignored, so a misspelt key
  // cannot silently leave a setting unset.
  for (const char* text : {"", "[]", "{", R"({"tavrimeno": "x"})", R"({"tavrimeno": {"sandbox": 1}})",
                           R"({"bi": "x"})", R"({"bi": {"ca_file": 1}})",
                           R"({"dialog_answers": ["cancel"]})", R"({"dialogs": ["cancel"]})",
                           R"({"browser_log": false})", R"({"assistant": []})",
                           R"({"assistant": {"openai_api": 1}})", R"({"assistant": {"api": "x"}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_e2e_config(text), FailsWith("e2e_config"));
  }
}

TEST(DialogAnswerFile, EachDialogTakesTheFirstAnswerThenNoneAreLeft) {
  TempDir dir;
  const auto file = dir.path() / "answers.json";
  write_file(file, R"(["chosen /x y", "cancel", "none"])");
  // Only the first space separates the word from the path, so "chosen /x y" yields the path "/x y"
  // with its own space kept.
  EXPECT_EQ(take_dialog_answer(file), (shell::DialogOutcome{Kind::chosen, "/x y"}));
  // The file is written back without the taken entry, in compact JSON, so the space after the
  // comma is gone.
  EXPECT_EQ(tesmora::testing::read_file(file), R"(["cancel","none"])");
  EXPECT_EQ(take_dialog_answer(file).kind, Kind::cancelled);
  // Here "none" is an entry of the list and is used up like the others, which leaves "[]". The
  // next call gets the same outcome from the empty list.
  EXPECT_EQ(take_dialog_answer(file).kind, Kind::no_answer);
  EXPECT_EQ(tesmora::testing::read_file(file), "[]");
  EXPECT_EQ(take_dialog_answer(file).kind, Kind::no_answer);
}

TEST(DialogAnswerFile, GivesNoAnswerAndKeepsAFileThatIsNoListOfAnswers) {
  TempDir dir;
  const auto file = dir.path() / "answers.json";
  EXPECT_EQ(take_dialog_answer(file).kind, Kind::no_answer);  // no file
  EXPECT_FALSE(std::filesystem::exists(file));
  // The whole list is checked before an entry is taken: in ["cancel", "Cancel"] the first entry is
  // good, yet the wrongly cased second one means no answer and an unchanged file. "chosen " with
  // no path after it is refused as well.
  for (const char* text : {"", "{}", R"("cancel")", R"(["cancel", "Cancel"])", R"(["chosen "])", "[1]"}) {
    SCOPED_TRACE(text);
    write_file(file, text);
    EXPECT_EQ(take_dialog_answer(file).kind, Kind::no_answer);
    EXPECT_EQ(tesmora::testing::read_file(file), text);
  }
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
  // A well-formed path whose digest has no page gives interface_update, while a path of the wrong
  // shape gives interface_missing.
  EXPECT_THAT(source("/pohoda/" + std::string(64, 'c') + "/index.html"), FailsWith("interface_update"));
  EXPECT_THAT(source("/../secret.txt"), FailsWith("interface_missing"));
  // Resolved as a file path this would reach secret.txt, which does exist in the folder, so the
  // refusal comes from the shape of the path and not from a missing file.
  EXPECT_THAT(source("/pohoda/" + digest + "/../../secret.txt"), FailsWith("interface_missing"));
}

}  // namespace
}  // namespace tesmora::desktop
