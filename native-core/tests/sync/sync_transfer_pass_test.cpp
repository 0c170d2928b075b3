/*
 * Runs process_due_transfers against a fake service and checks what was requested, what the store
 * holds in memory and, in several tests, what sync.json holds. A test queues transfers in store_,
 * scripts a reply on fake_, calls pass() and reads both back. An upload is first saved as
 * transferring, then sent, and an accepted one waits for its server run, which later passes poll
 * by run id. The rule behind many cases is that a file the server may already have must not be
 * uploaded a second time.
 */
#include "core/time_text.hpp"
#include "tavrimeno/sync_transfer_pass.hpp"

#include <sys/inotify.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "support/crash_points.hpp"
#include "sync/sync_run_fixture.hpp"
#include "tavrimeno/sync_lifecycle.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
namespace ts = transfer_status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = tesmora::testing::TavrimenoFake::Answer;

class TransferPassTest : public SyncRunTest {
 protected:
  void SetUp() override {
    SyncRunTest::SetUp();
    // The saved copy is kept because its id, importer and revision go into the transfers and
    // decide which of them a pass picks up.
    workflow_ = save(workflow(true, false));
  }

  // A queued import transfer of the workflow with `payload` as its stored
  // copy, appended to the store (not saved).
  Transfer& queue_import(const std::string& name, const std::string& payload) {
    Transfer t = new_transfer(workflow_, "import", name, workflow_.importer, "fp-" + name);
    // The payload's path is derived from the transfer's id, so the transfer has to be created
    // before its file can be written.
    tesmora::testing::write_file(*payload_path(*store_, t.id), payload);
    store_->state.transfers.push_back(t);
    // The reference is to the element inside the store, so tests change fields through it
    // directly. Finish with it before queueing another transfer or clearing the list.
    return store_->state.transfers.back();
  }

  // A transfer waiting for the server run `run_id`, due now.
  Transfer& waiting_for(const std::string& run_id) {
    Transfer& t = queue_import("w.xml", "<w/>");
    t.status = ts::kWaitingForServer;
    t.server_run_id = run_id;
    // One attempt stands for the upload that produced the run id. Later checks rely on it: polls
    // must leave it at 1, and the delay after a failed poll is tested for that count.
    t.attempts = 1;
    return t;
  }

  // Drops the value of a successful pass so that tests can match on success or error alone. A
  // refused or failed transfer is recorded on the transfer and the pass still succeeds; in these
  // tests the pass itself fails when sync.json cannot be saved.
  ConnectResult<void> pass() {
    auto moved = process_due_transfers(*store_, *connection_, workflow_);
    if (!moved) return std::unexpected(moved.error());
    return {};
  }

  Workflow workflow_;
};

TEST_F(TransferPassTest, UploadSendsThePayloadAsTheThreePartFormAndWaitsForTheServer) {
  // The explicit length of 8 (3 + 1 + 4 bytes) keeps the zero byte and what follows it; without it
  // the string would end after "<x>". It shows that the payload is sent as binary data, not as a C
  // string.
  queue_import("Faktura 1.xml", std::string("<x>\0</x>", 8));
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  const std::uint64_t before = unix_now();
  ASSERT_THAT(pass(), Succeeds());
  const std::uint64_t after = unix_now();

  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].line(), "POST " + company_path("/sync/files"));
  EXPECT_EQ(calls[0].authorization.rfind("Bearer at-", 0), 0u);
  const auto& parts = calls[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "format");
  EXPECT_EQ(parts[0].content, "money-s3-xml");
  EXPECT_EQ(parts[0].file_name, "");
  EXPECT_EQ(parts[1].name, "arrival_status");
  EXPECT_EQ(parts[1].content, "draft");
  EXPECT_EQ(parts[2].name, "files");
  EXPECT_EQ(parts[2].file_name, "Faktura 1.xml");
  EXPECT_EQ(parts[2].content_type, "application/octet-stream");
  EXPECT_EQ(parts[2].content, std::string("<x>\0</x>", 8));

  const Transfer& t = store_->state.transfers[0];
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(t.status, ts::kWaitingForServer);
  EXPECT_EQ(t.detail, "Accepted for server processing. Import completion is not confirmed yet.");
  EXPECT_EQ(t.server_run_id, fake_.uploads()[0].run_id);
  EXPECT_EQ(t.attempts, 1u);
  ASSERT_TRUE(t.receipt.has_value());
  EXPECT_EQ(t.receipt->get()["runs"][0]["run_id"], fake_.uploads()[0].run_id);
  // The pass reads the clock somewhere between the two samples, so the first poll, 5 seconds after
  // acceptance, must fall between before + 5 and after + 5. An exact comparison would fail
  // whenever the second changes during the pass.
  EXPECT_GE(t.next_retry_at, before + 5);
  EXPECT_LE(t.next_retry_at, after + 5);
  // The file must equal the state in memory, which shows that the result was saved after the reply
  // and not just the start of the attempt.
  EXPECT_EQ(sync_json(), sync_state_to_json(store_->state));
  // Not due again until its first poll.
  fake_.clear_log();
  ASSERT_THAT(pass(), Succeeds());
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

// Replies are sorted by whether the server may have taken the file. A 500, an unreadable body or a
// dropped connection leaves that open and gives outcome_unknown, while 429 is put up for retry and
// 403 needs attention. A receipt is kept when the reply is not an error status and its body parses
// as JSON, even if it names no usable run.
TEST_F(TransferPassTest, UploadReplyTable) {
  struct Case {
    const char* why;
    Answer answer;
    const char* status;
    // Null means the row does not check the detail text.
    const char* detail;
    bool receipt;
  };
  // Declared ahead of the table because the rows keep pointers into this string, which must
  // outlive them.
  const std::string refused =
      "The server refused this file. Open its receipt or Tavrimeno sync history for the document checks.";
  const Case cases[] = {
      {"no runs", {.body = R"({"runs":[]})"}, ts::kNeedsAttention.data(), refused.c_str(), true},
      {"a numeric run id", {.body = R"({"runs":[{"run_id":7}]})"}, ts::kNeedsAttention.data(), refused.c_str(), true},
      {"a run id that is not a UUID", {.body = R"({"runs":[{"run_id":"../x"}]})"}, ts::kWaitingForServer.data(),
       "Accepted for server processing. Import completion is not confirmed yet.", true},
      {"a server error", {.status = 500, .body = "{}"}, ts::kOutcomeUnknown.data(), nullptr, false},
      {"a reply that is not JSON", {.body = "<html>"}, ts::kOutcomeUnknown.data(),
       "Tavrimeno returned an unexpected response.", false},
      {"a connection dropped after the status", {.body = R"({"runs":)", .mode = Answer::Mode::dropped},
       ts::kOutcomeUnknown.data(), "Tavrimeno returned an unexpected response.", false},
      {"rate limited", {.status = 429, .body = "{}"}, ts::kRetry.data(), nullptr, false},
      {"forbidden", {.status = 403, .body = "{}"}, ts::kNeedsAttention.data(), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each row starts with an empty list, so index 0 is that row's transfer and the one from the
    // row before cannot be picked up again.
    store_->state.transfers.clear();
    queue_import("a.xml", "<a/>");
    fake_.set_answer("POST", company_path("/sync/files"), c.answer);
    ASSERT_THAT(pass(), Succeeds());
    const Transfer& t = store_->state.transfers[0];
    EXPECT_EQ(t.status, c.status);
    if (c.detail) {
      EXPECT_EQ(t.detail, c.detail);
    }
    EXPECT_EQ(t.attempts, 1u);
    EXPECT_EQ(t.receipt.has_value(), c.receipt);
    if (c.receipt) {
      EXPECT_EQ(t.receipt->get(), nlohmann::json::parse(c.answer.body));
    }
    EXPECT_EQ(sync_json(), sync_state_to_json(store_->state));
  }
}

// Silence does not tell whether the file arrived, so the transfer ends as outcome_unknown and not
// as retry, even though the message invites another try.
TEST_F(TransferPassTest, AnUploadThatTimesOutIsNeverRetried) {
  // The short limit keeps the wait for the silent answer brief. The replacement connection has to
  // be signed in before the pass can use it.
  connection_ = make_connection(1500ms);
  sign_in_with_code(*connection_);
  queue_import("a.xml", "<a/>");
  fake_.set_answer("POST", company_path("/sync/files"), {.mode = Answer::Mode::silent});
  ASSERT_THAT(pass(), Succeeds());
  EXPECT_EQ(store_->state.transfers[0].status, ts::kOutcomeUnknown);
  EXPECT_EQ(store_->state.transfers[0].detail, "Tavrimeno did not respond in time. Try again.");
}

// The stored copy is checked before any request is made. A missing file counts as a storage
// problem and is put up for retry, while an empty, oversized or linked one needs attention. The
// size row uses the limit plus one byte, the smallest size that must be refused.
TEST_F(TransferPassTest, PayloadFailuresAreRecordedWithoutARequest) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> arrange;
    const char* code_status;
    const char* detail;
  };
  const Case cases[] = {
      {"payload missing", [](const fs::path& p) { fs::remove(p); }, ts::kRetry.data(),
       "Could not safely read or save Tavrimeno sync data. Check folder access and disk space."},
      {"payload empty", [](const fs::path& p) { tesmora::testing::write_file(p, ""); }, ts::kNeedsAttention.data(),
       "The source file is empty, incomplete, too large or a symbolic link."},
      {"payload one byte over 20 MiB",
       [](const fs::path& p) { tesmora::testing::write_file(p, std::string(kMaxSourceFileBytes + 1, 'x')); },
       ts::kNeedsAttention.data(), "The source file is empty, incomplete, too large or a symbolic link."},
      {"payload replaced by a link",
       [](const fs::path& p) {
         // The payload has to go first, because create_symlink throws when the path already
         // exists.
         fs::remove(p);
         fs::create_symlink("/etc/hostname", p);
       },
       ts::kNeedsAttention.data(), "The source file is empty, incomplete, too large or a symbolic link."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    store_->state.transfers.clear();
    Transfer& t = queue_import("a.xml", "<a/>");
    c.arrange(*payload_path(*store_, t.id));
    fake_.clear_log();
    ASSERT_THAT(pass(), Succeeds());
    EXPECT_EQ(store_->state.transfers[0].status, c.code_status);
    EXPECT_EQ(store_->state.transfers[0].detail, c.detail);
    EXPECT_THAT(fake_.calls(), IsEmpty());
  }
}

// Status words are matched exactly: "cancelled" is final, but "canceled" and "Done" are not known
// words and keep the transfer waiting. An unknown word is shown in the detail in the form
// safe_file_stem would give it, so "in progress" becomes in_progress, and a missing or numeric
// status becomes "document", the result for empty text.
TEST_F(TransferPassTest, RunStatusTable) {
  const char* const kWaiting = ts::kWaitingForServer.data();
  struct Case {
    const char* reply;  // the run's answer
    const char* status;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"status":"done"})", "imported",
       "Server processing completed. Document business and accounting states remain separate."},
      {R"({"status":"success"})", "imported", nullptr},
      {R"({"status":"completed"})", "imported", nullptr},
      {R"({"status":"succeeded"})", "imported", nullptr},
      {R"({"status":"failed"})", "needs_attention",
       "Server processing needs attention. Inspect the per-document results in Tavrimeno."},
      {R"({"status":"partial"})", "needs_attention", nullptr},
      {R"({"status":"cancelled"})", "needs_attention", nullptr},
      {R"({"status":"partial_success"})", "needs_attention", nullptr},
      {R"({"status":"canceled"})", kWaiting, "Server processing: canceled. No bookkeeping confirmation is implied."},
      {R"({"status":"Done"})", kWaiting, "Server processing: Done. No bookkeeping confirmation is implied."},
      {R"({"status":"in progress"})", kWaiting,
       "Server processing: in_progress. No bookkeeping confirmation is implied."},
      {R"({"run_id":"x"})", kWaiting, "Server processing: document. No bookkeeping confirmation is implied."},
      {R"({"status":3})", kWaiting, "Server processing: document. No bookkeeping confirmation is implied."},
  };
  // The id must have UUID form, since a pass refuses to send any other, as PollFailures shows.
  const std::string run_id = "11111111-2222-4333-8444-555555555555";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    store_->state.transfers.clear();
    waiting_for(run_id);
    fake_.set_answer("GET", company_path("/sync/runs/" + run_id), {.body = c.reply});
    fake_.clear_log();
    const std::uint64_t before = unix_now();
    ASSERT_THAT(pass(), Succeeds());
    const Transfer& t = store_->state.transfers[0];
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + company_path("/sync/runs/" + run_id)));
    EXPECT_EQ(t.status, c.status);
    if (c.detail) {
      EXPECT_EQ(t.detail, c.detail);
    }
    EXPECT_EQ(t.receipt->get(), nlohmann::json::parse(c.reply));
    // The 10 second delay is set for every row, final or not; for a finished transfer it is the
    // status that ends the polling.
    EXPECT_GE(t.next_retry_at, before + 10);
    EXPECT_LE(t.next_retry_at, unix_now() + 10);
    EXPECT_EQ(t.attempts, 1u);  // polls start no attempt
  }
}

// A failed poll says nothing about the run itself, so a 503 keeps the transfer waiting. A 403
// needs attention, and so does a malformed run id, which could otherwise change the request path.
TEST_F(TransferPassTest, PollFailures) {
  struct Case {
    const char* why;
    std::string run_id;
    Answer answer;
    const char* status;
  };
  const std::string run_id = "11111111-2222-4333-8444-555555555555";
  const Case cases[] = {
      {"a server error keeps waiting", run_id, {.status = 503, .body = "{}"}, ts::kWaitingForServer.data()},
      {"refused access needs attention", run_id, {.status = 403, .body = "{}"}, ts::kNeedsAttention.data()},
      {"a run id that is not a UUID is never sent", "../../x", {}, ts::kNeedsAttention.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    store_->state.transfers.clear();
    waiting_for(c.run_id);
    // The answer is registered under the valid id even for the malformed one, so that row is
    // proved by the empty call log and not by its reply.
    fake_.set_answer("GET", company_path("/sync/runs/" + run_id), c.answer);
    fake_.clear_log();
    const std::uint64_t before = unix_now();
    ASSERT_THAT(pass(), Succeeds());
    EXPECT_EQ(store_->state.transfers[0].status, c.status);
    // With one attempt the next try is at least 60 seconds away, against 10 after a poll that was
    // answered.
    EXPECT_GE(store_->state.transfers[0].next_retry_at, before + 60);  // attempts 1
    if (c.run_id != run_id) {
      EXPECT_THAT(fake_.calls(), IsEmpty());
    }
  }
}

TEST_F(TransferPassTest, DueOrderAndTheBatchCap) {
  // Not due: another revision, later, another workflow, not a due status.
  queue_import("old.xml", "<o/>").configuration_revision = workflow_.revision + 1;
  queue_import("later.xml", "<l/>").next_retry_at = unix_now() + 3600;
  queue_import("other.xml", "<t/>").workflow_id = "other";
  queue_import("held.xml", "<h/>").status = ts::kNeedsAttention;
  // Queues 51 due transfers behind the four that must be skipped, one more than a pass handles.
  // The list then holds 55 entries, with f50 last.
  for (int i = 0; i < 51; ++i) queue_import("f" + std::to_string(i) + ".xml", "<" + std::to_string(i) + "/>");
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  ASSERT_THAT(pass(), Succeeds());

  std::vector<std::string> uploaded;
  for (const auto& upload : fake_.uploads()) uploaded.push_back(upload.file_name);
  ASSERT_EQ(uploaded.size(), 50u);
  // Uploads follow the order of the list, so the oldest entries go first and the cap holds back
  // only the tail. Skipped entries do not use up the cap, or fewer than 50 files would arrive.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(uploaded[static_cast<std::size_t>(i)], "f" + std::to_string(i) + ".xml");
  EXPECT_EQ(store_->state.transfers.back().status, ts::kQueued);  // f50 waits for the next pass
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(store_->state.transfers[i].attempts, 0u);
}

TEST_F(TransferPassTest, AnAcceptedUploadWhoseResultCannotBeSavedIsNeverUploadedAgain) {
  Transfer& t = queue_import("a.xml", "<a/>");
  // Copied out because the store is closed before the id is compared with the reopened state.
  const std::string id = t.id;
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  // The service accepts the file, and meanwhile sync.json can no longer be
  // replaced (a folder holding something stands in its place).
  const fs::path state_file = store_->folder() / "sync.json";
  // The folder is put in place inside the handler because the save that starts the attempt must
  // still succeed. Blocked any earlier, the pass would stop before sending, which is the case
  // ASaveFailureWhenAnAttemptStartsSendsNothing covers.
  fake_.route("POST", company_path("/sync/files"), [&](const std::string&, const httplib::Request&,
                                                       httplib::Response& res) {
    fs::remove(state_file);
    fs::create_directories(state_file / "blocked");
    res.set_content(R"({"runs":[{"run_id":"11111111-2222-4333-8444-555555555555"}]})", "application/json");
  });
  EXPECT_THAT(pass(), FailsWith("sync_storage"));
  const Transfer& kept = store_->state.transfers[0];
  // The pass reports the failed save, yet the run id and receipt stay in memory. Without them the
  // next pass could not tell that the server already has the file.
  EXPECT_EQ(kept.status, ts::kWaitingForServer);
  EXPECT_EQ(kept.server_run_id, "11111111-2222-4333-8444-555555555555");
  EXPECT_TRUE(kept.receipt.has_value());
  EXPECT_EQ(kept.detail, "Could not safely read or save Tavrimeno sync data. Check folder access and disk space.");

  // Once the state can be saved again, the run is polled, never uploaded.
  fake_.configure_sync([](auto& sync) { sync.run_status["11111111-2222-4333-8444-555555555555"] = "queued"; });
  fs::remove_all(state_file);
  // Makes the transfer due at once, without waiting out its delay.
  store_->state.transfers[0].next_retry_at = 0;
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  ASSERT_THAT(pass(), Succeeds());
  // The log was not cleared after the first pass, so this list proves one POST across both passes.
  EXPECT_THAT(fake_.call_lines(), ElementsAre("POST " + company_path("/sync/files"),
                                              "GET " + company_path("/sync/runs/11111111-2222-4333-8444-555555555555")));
  // Dropping the store first makes the checks below read what was saved to disk, not what is in
  // memory.
  store_.reset();
  auto account = signed_in_account_context(*connection_);
  auto reopened = open_sync_store(root_ / "base", *account);
  ASSERT_THAT(reopened, Succeeds());
  ASSERT_EQ(reopened->state.transfers.size(), 1u);
  EXPECT_EQ(reopened->state.transfers[0].id, id);
  EXPECT_EQ(reopened->state.transfers[0].status, ts::kWaitingForServer);
}

// A run id proves that the server accepted the file, so it outweighs the status. Going by queued
// or retry alone would upload the same document twice. The reply "running" is not a final word, so
// the poll also puts the status back to waiting.
TEST_F(TransferPassTest, AnImportHoldingARunIdIsPolledWhateverItsStatus) {
  const std::string run = "11111111-2222-4333-8444-555555555555";
  fake_.set_answer("GET", company_path("/sync/runs/" + run), {.body = R"({"status":"running"})"});
  for (const auto status : {ts::kQueued, ts::kRetry}) {
    SCOPED_TRACE(status);
    store_->state.transfers.clear();
    Transfer& t = waiting_for(run);
    t.status = std::string(status);
    ASSERT_THAT(save_sync_store(*store_), Succeeds());
    fake_.clear_log();
    ASSERT_THAT(pass(), Succeeds());
    EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + company_path("/sync/runs/" + run)));
    EXPECT_EQ(store_->state.transfers[0].status, ts::kWaitingForServer);
    EXPECT_EQ(store_->state.transfers[0].attempts, 1u);
  }
}

TEST_F(TransferPassTest, AnUploadMarksWhenItsRequestMayLeave) {
  queue_import("a.xml", "<a/>");
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  // What sync.json held when the service saw the request.
  std::string seen;
  // The handler runs while the request is in flight, so reading sync.json here shows what a
  // restart would find if the process died at that moment. It must already say transferring with
  // kSendingDetail.
  fake_.route("POST", company_path("/sync/files"), [&](const std::string&, const httplib::Request&,
                                                       httplib::Response& res) {
    seen = tesmora::testing::read_file(store_->folder() / "sync.json");
    // A 500 leaves the outcome open, so a.xml is no longer due and cannot add a request to the
    // second pass below.
    res.status = 500;
  });
  ASSERT_THAT(pass(), Succeeds());
  auto state = read_sync_state(seen);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->transfers[0].status, ts::kTransferring);
  EXPECT_EQ(state->transfers[0].detail, kSendingDetail);
  EXPECT_EQ(store_->state.transfers[0].status, ts::kOutcomeUnknown);

  // A payload that cannot be read ends the attempt before anything leaves.
  queue_import("b.xml", "<b/>");
  fs::remove(*payload_path(*store_, store_->state.transfers[1].id));
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  fake_.clear_log();
  ASSERT_THAT(pass(), Succeeds());
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

// The child dies after the start of the attempt is saved but before a request is made, so sending
// again cannot create a duplicate. What the child changed in memory is lost, and only the files on
// disk carry over.
TEST_F(TransferPassTest, AnUploadKilledBeforeItsRequestLeftIsSentAgainOnce) {
  queue_import("a.xml", "<a/>");
  ASSERT_THAT(save_sync_store(*store_), Succeeds());
  const int status = tesmora::testing::run_in_child([&] {
    // Killed as the attempt's "transferring" reaches sync.json, before any
    // request is made.
    tesmora::testing::kill_at_folder_event(store_->folder(), IN_MOVED_TO, "sync.json", "");
    (void)pass();
  });
  // Confirms that the child was killed at the chosen point. If it had ended normally, the checks
  // below would describe a finished pass.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_THAT(fake_.uploads(), IsEmpty());

  // The parent's store still holds the state from before the child ran, so it is replaced by one
  // read from disk.
  store_.reset();
  auto account = signed_in_account_context(*connection_);
  auto reopened = open_sync_store(root_ / "base", *account);
  ASSERT_THAT(reopened, Succeeds());
  // Opening the store turns the interrupted transferring entry back into queued, which makes it
  // due for the next pass.
  EXPECT_EQ(reopened->state.transfers[0].status, ts::kQueued);
  store_.emplace(std::move(*reopened));
  ASSERT_THAT(pass(), Succeeds());
  EXPECT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(store_->state.transfers[0].status, ts::kWaitingForServer);
}

// The start of an attempt must be on disk before the request goes out. If it cannot be saved, a
// crash during the upload would leave a plain queued entry and the file would be sent twice, so
// the pass stops with an error instead.
TEST_F(TransferPassTest, ASaveFailureWhenAnAttemptStartsSendsNothing) {
  queue_import("a.xml", "<a/>");
  const fs::path state_file = store_->folder() / "sync.json";
  fs::remove(state_file);
  fs::create_directories(state_file / "blocked");
  EXPECT_THAT(pass(), FailsWith("sync_storage"));
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

}  // namespace
}  // namespace tesmora::tavrimeno
