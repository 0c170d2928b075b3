// The sync commands through the command table, against the fake Tavrimeno
// service and a temporary application data folder.
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "shared/service_command_fixture.hpp"
#include "shell/shell.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::desktop {
namespace {

using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Has to name the account that the fake service signs in, because the tests use it to find that
// account's store folder and to open the same store themselves.
const tavrimeno::AccountContext kAccount{tavrimeno::Environment::sandbox, "w-7", "u-1"};

// Adds the sync commands to the command table of the fixture, with a folder dialog that shows
// nothing. It records each request and returns the answer a test has prepared, so a test can check
// both what was asked and how the command treats the reply.
class SyncCommandsTest : public ServiceCommandFixture {
 protected:
  SyncCommandsTest() {
    // The callback reads dialog_answer_ when a dialog is requested, not when the commands are
    // added, so a test can change the answer between two calls.
    add_sync_commands(commands_, desktop_, [this](const shell::DialogRequest& request) {
      dialogs_.push_back(request);
      // The dialog is shown with the desktop state free.
      lock_free_at_dialog_ = desktop_.try_lock().has_value();
      return dialog_answer_;
    });
  }

  // Goes through both sign-in steps, then clears the request log. Tests that expect an empty log
  // rely on this, as the sign-in itself talks to the service. The ASSERT lines end only this
  // helper, not the calling test.
  void sign_in() {
    ASSERT_TRUE(call("sign_in", sign_in_args()).ok);
    ASSERT_TRUE(call("verify_mfa", {{"code", "123456"}}).ok);
    fake_.clear_log();
  }

  // A new workflow that imports from `folder` (made here), as the page sends
  // it: JSON text read by the shell.
  nlohmann::json new_workflow(const std::string& folder) {
    // Creates one level only, directly in the temporary folder, and does nothing when the folder
    // already exists, so a test may ask for the same name twice. The path goes into the text
    // through dump(), which adds the quotes and escapes characters that would break the JSON.
    std::filesystem::create_directory(dir_ / folder);
    return nlohmann::json::parse(R"({"name":"Client A","company_id":")" +
                                 std::string(tesmora::testing::TavrimenoFake::SyncData::kCompanyId) +
                                 R"(","accounting_year":2026,"import_enabled":true,"export_enabled":false,)"
                                 R"("import_folder":)" + nlohmann::json((dir_ / folder).string()).dump() +
                                 R"(,"export_folder":"","importer":"money-s3-xml","export_formats":[],)"
                                 R"("arrival_status":"draft","direction":"","status":"","from_date":"2026-01-01",)"
                                 R"("to_date":"","automatic_import":false,"automatic_export":false,"interval_minutes":5})");
  }

  std::vector<shell::DialogRequest> dialogs_;
  shell::DialogOutcome dialog_answer_;
  // Starts as false, so a dialog that was never requested cannot pass for one shown with the lock
  // free.
  bool lock_free_at_dialog_ = false;
};

// The sign-in check comes before the dialog: a signed-out user gets the error at once and is not
// asked for a folder that could not be used.
TEST_F(SyncCommandsTest, SelectFolderChecksTheConnectionThenAsksWithoutTheLock) {
  auto signed_out = call("tavrimeno_select_folder");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.value["code"], "not_signed_in");
  EXPECT_THAT(dialogs_, IsEmpty());

  sign_in();
  using Kind = shell::DialogOutcome::Kind;
  const nlohmann::json no_selection = {{"code", "folder_picker"},
                                       {"message", "The folder picker could not return a selection."}};
  // Cancelling is a success with a null value, so the page can tell it from a failure. A path
  // holding the byte 0xff is not valid UTF-8 and cannot be sent as JSON text, so it becomes the
  // folder_picker error.
  const struct {
    shell::DialogOutcome answer;
    bool ok;
    nlohmann::json value;
  } cases[] = {
      {{Kind::chosen, "/home/ana/Doklady"}, true, "/home/ana/Doklady"},
      {{Kind::cancelled, {}}, true, nullptr},
      // A dialog that could not be shown.
      {{Kind::no_answer, {}}, false,
       {{"code", "window_not_authorized"}, {"message", "This action is available only from the local Tesmora application."}}},
      {{Kind::chosen, "/home/ana/\xff"}, false, no_selection},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Both records are reset for every case; otherwise the count of one dialog and the lock flag
    // could come from the case before.
    dialogs_.clear();
    lock_free_at_dialog_ = false;
    dialog_answer_ = c.answer;
    auto answer = call("tavrimeno_select_folder");
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].kind, shell::DialogKind::open_folder);
    EXPECT_EQ(dialogs_[0].title, "Choose an Tavrimeno sync folder");
    EXPECT_EQ(dialogs_[0].parent_label, "main");
    EXPECT_TRUE(lock_free_at_dialog_);
  }

  // The count is still the one dialog of the last case, so the refused window opened none.
  auto from_room = call("tavrimeno_select_folder", nlohmann::json::object(), "workspace-room");
  EXPECT_EQ(from_room.value["code"], "window_not_authorized");
  EXPECT_EQ(dialogs_.size(), 1u);
}

// These commands need an account to know which store or service data to use. The missing tavrimeno
// folder afterwards shows that they stop before any store is created, and the empty call list that
// they stop before any request.
TEST_F(SyncCommandsTest, SignedOutStoreCommandsAnswerNotSignedIn) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"tavrimeno_sync_state", nlohmann::json::object()},
           {"tavrimeno_sync_pause", {{"workflowId", "w"}, {"paused", true}}},
           {"tavrimeno_sync_retry", {{"transferId", "t"}}},
           {"tavrimeno_sync_companies", nlohmann::json::object()}}) {
    SCOPED_TRACE(command);
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (nlohmann::json{{"code", "not_signed_in"},
                                            {"message", "Sign in to Tavrimeno to test your account connection."}}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tavrimeno"));
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

TEST_F(SyncCommandsTest, StateOpensTheAccountStoreWithoutARequest) {
  sign_in();
  auto state = call("tavrimeno_sync_state");
  ASSERT_TRUE(state.ok) << state.value.dump();
  EXPECT_EQ(state.value, nlohmann::json::parse(R"({"workflows":[],"transfers":[]})"));
  // Each account has its own folder, named by a key made from its environment and ids. Reading the
  // state is enough to create it, along with the payloads folder inside.
  const auto folder = dir_ / "tavrimeno" / tavrimeno::account_scope_key(kAccount);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "payloads"));
  EXPECT_THAT(fake_.calls(), IsEmpty());

  // Store refusals pass through unchanged, and the store is free again after each.
  for (const auto& [command, args, code] : std::vector<std::tuple<std::string, nlohmann::json, std::string>>{
           {"tavrimeno_sync_pause", {{"workflowId", "nope"}, {"paused", true}}, "sync_invalid"},
           {"tavrimeno_sync_retry", {{"transferId", "nope"}}, "sync_invalid"},
           {"tavrimeno_sync_preview", {{"workflowId", "nope"}}, "sync_invalid"}}) {
    SCOPED_TRACE(command);
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], code);
  }
  // The store takes one holder at a time, so if a refused command above had kept it open, this
  // call would answer sync_busy.
  EXPECT_TRUE(call("tavrimeno_sync_state").ok);
}

// The store is exclusive both within this process and between processes. The second check runs in
// a child process, which reports through its exit code and leaves by _Exit, so that it skips the
// destructors and exit handlers inherited from the test.
TEST_F(SyncCommandsTest, AnotherHolderOfTheStoreGivesSyncBusy) {
  sign_in();
  // An optional lets the test give the store up at a chosen moment: reset() destroys it, and the
  // next command can open it again.
  std::optional<tavrimeno::SyncStore> held;
  {
    auto opened = tavrimeno::open_sync_store(dir_.path(), kAccount);
    ASSERT_TRUE(opened.has_value());
    held.emplace(std::move(*opened));
  }
  auto busy = call("tavrimeno_sync_state");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value, (nlohmann::json{{"code", "sync_busy"},
                                        {"message", "Another Tavrimeno sync operation is active. Wait for it to finish."}}));
  // The same from another process while this one holds the store.
  EXPECT_EXIT(
      {
        auto other = call("tavrimeno_sync_state");
        std::_Exit(!other.ok && other.value["code"] == "sync_busy" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  held.reset();
  EXPECT_TRUE(call("tavrimeno_sync_state").ok);
}

// The lifetime is set before signing in, so that the tokens issued there already carry it. With
// five seconds left any request would renew them first, so an empty call list shows that these
// commands neither send nor renew anything.
TEST_F(SyncCommandsTest, LocalCommandsNeverRenewANearlyExpiredSession) {
  // Tokens this close to their end are renewed before any request is sent.
  fake_.configure([](auto& s) { s.expires_in = 5; });
  sign_in();
  EXPECT_TRUE(call("tavrimeno_sync_state").ok);
  EXPECT_EQ(call("tavrimeno_sync_pause", {{"workflowId", "nope"}, {"paused", true}}).value["code"], "sync_invalid");
  EXPECT_EQ(call("tavrimeno_sync_retry", {{"transferId", "nope"}}).value["code"], "sync_invalid");
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

TEST_F(SyncCommandsTest, StateWaitsForTheDesktopLockHeldByARun) {
  sign_in();
  // Written by the other thread and read only after join(), so it needs no protection of its own.
  // The flag below is atomic because both threads use it at the same time.
  std::optional<Answer> answer;
  std::atomic<bool> answered = false;
  // Declared outside the block so that it is joined after the lock is released. Joining inside
  // would never end, as the thread waits for that very lock.
  std::thread caller;
  {
    auto held = desktop_.lock();  // as a running command holds it
    caller = std::thread([&] {
      answer = call("tavrimeno_sync_state");
      answered = true;
    });
    while (desktop_.callers() < 2 && !answered) std::this_thread::yield();
    // The loop before this ends once two callers are counted, the holder and the waiting command,
    // or once the command has answered, so a command that does not wait fails here instead of
    // hanging the test. An ASSERT would return with the thread still joinable, and that ends the
    // whole program.
    EXPECT_FALSE(answered);
  }
  caller.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->value.dump();
}

TEST_F(SyncCommandsTest, FormatsCheckTheCompanyIdBeforeAnyRequest) {
  sign_in();
  // Not in the form of a UUID, so it is refused locally. The id used next is a well-formed one in
  // capitals, which is accepted.
  auto refused = call("tavrimeno_sync_formats", {{"companyId", "company-1"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["code"], "sync_invalid");
  EXPECT_THAT(fake_.calls(), IsEmpty());
  auto listed = call("tavrimeno_sync_formats", {{"companyId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value, nlohmann::json::parse(R"({"items":[]})"));
  auto companies = call("tavrimeno_sync_companies");
  ASSERT_TRUE(companies.ok) << companies.value.dump();
  EXPECT_EQ(companies.value["data"][0]["name"], "Client A");
}

TEST_F(SyncCommandsTest, SaveAndRunFromTheMainWindowOnly) {
  sign_in();
  auto saved = call("tavrimeno_sync_save", {{"workflow", new_workflow("in")}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // The JSON from new_workflow has no id, so saving has to assign one. The run and the pause below
  // find the workflow by it.
  const std::string id = saved.value["workflows"][0]["id"];
  auto ran = call("tavrimeno_sync_run",
                  {{"selection", {{"workflow_id", id}, {"files", nlohmann::json::array()}, {"document_ids", nlohmann::json::array()}}}});
  ASSERT_TRUE(ran.ok) << ran.value.dump();
  // Both lists in the selection are empty, and the run still succeeds and is stamped with a time.
  EXPECT_GT(ran.value["workflows"][0]["last_run_at"].get<std::uint64_t>(), 0u);
  auto paused = call("tavrimeno_sync_pause", {{"workflowId", id}, {"paused", true}});
  ASSERT_TRUE(paused.ok);
  EXPECT_EQ(paused.value["workflows"][0]["paused"], true);

  auto from_room = call("tavrimeno_sync_state", nlohmann::json::object(), "workspace-1");
  EXPECT_FALSE(from_room.ok);
  EXPECT_EQ(from_room.value["code"], "window_not_authorized");
}

// Both forms must give the same kind of stored workflow. They use different import folders, so the
// second entry can be recognised as the one that came in as an array.
TEST_F(SyncCommandsTest, SaveTakesTheWorkflowAsAnObjectOrItsValuesInMemberOrder) {
  sign_in();
  // The array form: the values of the 25 members in member order.
  const char* kMembers[] = {"id", "name", "company_id", "company_name", "accounting_year", "import_enabled",
                            "export_enabled", "import_folder", "export_folder", "importer", "export_formats",
                            "arrival_status", "direction", "status", "query", "from_date", "to_date",
                            "automatic_import", "automatic_export", "interval_minutes"};
  nlohmann::json object_form = new_workflow("object");
  nlohmann::json array_form = nlohmann::json::array();
  const nlohmann::json by_name = new_workflow("array");
  for (const char* member : kMembers) {
    // Members the page leaves out, such as id and query, get an empty string. Skipping them would
    // shift every later value into the wrong member, since the array form goes by position alone.
    array_form.push_back(by_name.contains(member) ? by_name[member] : nlohmann::json(""));
  }
  ASSERT_TRUE(call("tavrimeno_sync_save", {{"workflow", object_form}}).ok);
  auto saved = call("tavrimeno_sync_save", {{"workflow", array_form}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  ASSERT_EQ(saved.value["workflows"].size(), 2u);
  EXPECT_EQ(saved.value["workflows"][1]["import_folder"], (dir_ / "array").string());
}

TEST_F(SyncCommandsTest, AMalformedWorkflowIsRefusedBeforeTheLock) {
  sign_in();
  nlohmann::json missing_name = new_workflow("in");
  missing_name.erase("name");
  nlohmann::json year_as_text = new_workflow("in");
  year_as_text["accounting_year"] = "2026";
  // One case for each way to be wrong: a member missing, a member of the wrong type, an array that
  // ends too early, and values that are neither object nor array. All get the same message, which
  // names the argument but not the faulty member.
  const nlohmann::json cases[] = {missing_name, year_as_text, nlohmann::json::array({"", "Client A"}), "workflow", 5};
  // Counts the sync.json files anywhere under the temporary folder, as a sign of how many account
  // stores have been opened.
  const auto sync_files = [this] {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      count += entry.path().filename() == "sync.json" ? 1 : 0;
    }
    return count;
  };
  for (const auto& workflow : cases) {
    SCOPED_TRACE(workflow.dump());
    auto answer = call("tavrimeno_sync_save", {{"workflow", workflow}});
    EXPECT_FALSE(answer.ok);
    // The value here is a plain sentence, not an object with code and message as in the commands'
    // own refusals.
    EXPECT_EQ(answer.value, "Command tavrimeno_sync_save could not read its argument workflow: it must be a workflow.");
  }
  // Refused before the body: the account's store was never opened.
  EXPECT_EQ(sync_files(), 0);
  EXPECT_EQ(desktop_.callers(), 0u);
  // A control for the zero above: opening the store does create a sync.json that the count finds,
  // so zero could not come from looking for the wrong name.
  ASSERT_TRUE(call("tavrimeno_sync_state").ok);
  EXPECT_EQ(sync_files(), 1);
}

}  // namespace
}  // namespace tesmora::desktop
