// The workflow pass of the background task against the fake service, on the
// workspace's own connection and sync store.
#include "tavrimeno/due_workflows.hpp"

#include <sys/stat.h>

#include <set>

#include "activity_sync/activity_fixture.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_transfer.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace ts = tavrimeno::transfer_status;
namespace terrors = tavrimeno::errors;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answer = tesmora::testing::TavrimenoFake::Answer;
using namespace std::chrono_literals;

// Checks the pass that runs workflows once their interval is over, moves their due transfers and
// writes the outcome to the sync store. pass() runs it on the workspace's connection with the
// clock in now_, so a test moves time by storing a new value there. The effects are read from the
// fake's call and upload logs and from the state saved on disk. A failed run isn't an error of the
// pass: it succeeds, and the failure is found in the workflow and its transfers.
const std::string kCompanies = "GET /workspaces/w-7/companies";

class DueWorkflowsTest : public ActivitySyncTest {
 protected:
  void SetUp() override {
    ActivitySyncTest::SetUp();
    sign_in();
    add_sync_room();
  }

  // The pass on the workspace's connection with the fixture's clock.
  Result<tavrimeno::SyncState> pass() {
    // The store and connection are lent for the length of the callback. The clock is passed as a
    // function, so the pass reads now_ when it needs the time.
    return with_store([&](tavrimeno::SyncStore& store, tavrimeno::TavrimenoConnection& connection) {
      auto state = tavrimeno::run_due_workflows(store, connection, [this] { return now_->load(); });
      // The pass reports connection errors, while the tests match workspace errors, so a failure
      // is translated here.
      return state ? Result<tavrimeno::SyncState>(std::move(*state))
                   : fail(tavrimeno::workspace_error_from_connect(state.error()));
    });
  }

  std::vector<std::string> upload_names() const {
    std::vector<std::string> names;
    for (const auto& upload : fake_.uploads()) names.push_back(upload.file_name);
    return names;
  }
};

TEST_F(DueWorkflowsTest, DueRules) {
  const std::uint64_t t0 = *now_ - 3600;
  struct Case {
    const char* why;
    bool automatic;
    bool paused;
    std::uint64_t last_run_at;
    std::uint64_t now;
    const char* transfer_status;  // nullptr: no transfer
    std::uint64_t next_retry_at;
    std::vector<std::string> requests;
    bool ran;  // last_run_at moved
  };
  const std::string upload = "POST " + company_path("/sync/files");
  // A run and a transfer become due separately. With last_run_at at t0 the run is due at t0 + 300
  // but not at t0 + 299. A queued transfer goes out even when nothing is automatic, and a later
  // next_retry_at holds it back: t0 + 1 waits, t0 is due. Pausing stops both.
  const Case cases[] = {
      {"never ran", true, false, 0, t0, nullptr, 0, {kCompanies, kCompanies}, true},
      {"interval ends exactly now", true, false, t0, t0 + 300, nullptr, 0, {kCompanies, kCompanies}, true},
      {"one second before the interval ends", true, false, t0, t0 + 299, nullptr, 0, {}, false},
      {"paused with a due transfer", true, true, 0, t0, "queued", 0, {}, false},
      {"not automatic, queued transfer", false, false, 0, t0, "queued", 0, {kCompanies, upload}, false},
      {"not automatic, nothing pending", false, false, 0, t0, nullptr, 0, {}, false},
      {"not automatic, poll due later", false, false, 0, t0, "waiting_for_server", t0 + 1, {}, false},
      {"not automatic, retry due now", false, false, 0, t0, "retry", t0, {kCompanies, upload}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    clear_store();
    const tavrimeno::Workflow w = save(workflow(), [&](tavrimeno::Workflow& stored) {
      stored.automatic_import = c.automatic;
      stored.paused = c.paused;
      stored.last_run_at = c.last_run_at;
    });
    if (c.transfer_status) add_transfer(w, "q.xml", c.transfer_status, c.next_retry_at);
    now_->store(c.now);
    // Taken after the set-up has finished writing, so a pass with nothing due must leave the file
    // the same byte for byte.
    const std::string before = tesmora::testing::read_file(sync_json_path());

    auto state = pass();
    ASSERT_THAT(state, Succeeds());
    EXPECT_EQ(fake_.call_lines(), c.requests);
    ASSERT_EQ(state->workflows.size(), 1u);
    // Moving a transfer alone doesn't count as a run: the cases that only upload must leave
    // last_run_at as it was, or they would push back the next automatic run.
    EXPECT_EQ(state->workflows[0].last_run_at != c.last_run_at, c.ran);
    if (c.requests.empty()) {
      EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
    }
    fake_.clear_log();
  }
}

TEST_F(DueWorkflowsTest, RefusedAccessIsRecordedAndOnlyTheFourAccessCodesPause) {
  const auto companies_path = std::string("/workspaces/w-7/companies");
  struct Case {
    tavrimeno::ConnectError error;
    bool pauses;
    std::function<void(tesmora::testing::TavrimenoFake&)> arrange;
    // Another connection than the workspace's: none signed in, or one whose
    // service cannot be reached.
    enum class Via { workspace, signed_out, unreachable } via = Via::workspace;
  };
  // The returned function runs later, after this call has ended, so it holds its own copies of the
  // path and the reply.
  const auto answer = [companies_path](Answer a) {
    return [companies_path, a](tesmora::testing::TavrimenoFake& fake) { fake.set_answer("GET", companies_path, a); };
  };
  // The first four errors pause the workflow, and a paused workflow sends no requests. Rate limits
  // and network failures are only recorded, so the workflow can go on at a later pass.
  const Case cases[] = {
      {terrors::forbidden(), true, answer({.status = 403, .body = "{}"})},
      {terrors::unauthorized(), true, answer({.status = 401, .body = "{}"})},
      {terrors::sync_client_access_on_run(), true,
       [](tesmora::testing::TavrimenoFake& fake) {
         // The service answers this listing normally, so the refusal comes from its content: the
         // company is there, but inactive and with the accountant role.
         fake.configure_sync([](auto& sync) {
           sync.companies = std::string(R"([{"id":")") + kCompanyId +
                            R"(","name":"Client A","is_active":false,"role":"accountant"}])";
         });
       }},
      {terrors::not_signed_in(), true, nullptr, Case::Via::signed_out},
      {terrors::rate_limited(), false, answer({.status = 429, .body = "{}"})},
      {terrors::network(), false, nullptr, Case::Via::unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.error.code));
    clear_store();
    fake_.clear_answers();
    // An earlier case replaces the company list, and clear_answers covers only the fixed replies,
    // so the default list is put back from a fresh SyncData.
    fake_.configure_sync([](auto& sync) { sync.companies = tesmora::testing::TavrimenoFake::SyncData().companies; });
    const tavrimeno::Workflow w = save(workflow());
    add_transfer(w, "done.xml", ts::kImported);
    add_transfer(w, "later.xml", ts::kRetry, *now_ + 3600);  // pending, not due
    // The one transfer that could be uploaded now. It makes the empty upload list at the end
    // meaningful: the refusal has to stop it.
    add_transfer(w, "due.xml", ts::kQueued);
    if (c.arrange) c.arrange(fake_);

    if (c.via != Case::Via::workspace) {
      // The signed-out connection can reach the fake but has no session. The other has a session
      // and an address where nothing is expected to answer, so its failure comes from the network
      // and not from a missing sign-in.
      const bool reachable = c.via == Case::Via::signed_out;
      auto outside = tavrimeno::build_tavrimeno_connection(tavrimeno::ServiceSettings{
          .sandbox_base = reachable ? fake_.base("sandbox") : "https://127.0.0.1:1/api/v1",
          .extra_ca_file = fake_.ca_file()});
      ASSERT_TRUE(outside.has_value());
      // The session is filled in by hand because no sign-in can succeed at that address. It
      // expires an hour ahead, so the request isn't preceded by a token refresh.
      if (!reachable) {
        (*outside)->session = tavrimeno::Session{SecretString("at"), SecretString("rt"),
                                                 tavrimeno::ServiceClock::now() + 3600s,
                                                 tavrimeno::Environment::sandbox};
        (*outside)->profile = tavrimeno::Profile{"u-1", std::nullopt, "w-7", std::nullopt, "owner", "pro"};
      }
      // with_store would bring in the workspace's own connection, so the store is opened directly.
      // It closes at the end of this block, before the stored state is read.
      auto store = tavrimeno::open_sync_store(ws_->data_dir(), account());
      ASSERT_TRUE(store.has_value());
      ASSERT_TRUE(tavrimeno::run_due_workflows(*store, **outside, [this] { return now_->load(); }).has_value());
    } else {
      ASSERT_THAT(pass(), Succeeds());
    }

    const auto state = stored_state();
    ASSERT_EQ(state.workflows.size(), 1u);
    EXPECT_EQ(state.workflows[0].last_error, std::string(c.error.message));
    // A refused pass stamps last_run_at too, so the failed try counts as the latest run.
    EXPECT_EQ(state.workflows[0].last_run_at, now_->load());
    EXPECT_EQ(state.workflows[0].paused, c.pauses);
    // The transfers stand in the order they were added. The error text goes to the pending retry
    // alone; the imported and the queued one keep their waiting text.
    ASSERT_EQ(state.transfers.size(), 3u);
    EXPECT_EQ(state.transfers[0].detail, tavrimeno::kWaitingDetail);
    EXPECT_EQ(state.transfers[1].detail, c.error.message);
    EXPECT_EQ(state.transfers[2].detail, tavrimeno::kWaitingDetail);
    EXPECT_THAT(upload_names(), IsEmpty());
  }
}

TEST_F(DueWorkflowsTest, FailedRunLeavesOneFailureRecordAndWaitsAFullInterval) {
  const tavrimeno::Workflow w = save(workflow(true, true), [](tavrimeno::Workflow& stored) {
    stored.automatic_import = true;
    stored.automatic_export = true;
  });
  add_source("a.xml", "<a/>");
  // The total of 5001 is enough to fail the export step, although the page itself lists no
  // documents.
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});
  const std::uint64_t t0 = now_->load();

  // The import step runs first and queues a.xml, then the export step fails. The queued import is
  // kept next to the failure record, but isn't uploaded in this pass.
  ASSERT_THAT(pass(), Succeeds());
  auto state = stored_state();
  ASSERT_EQ(state.transfers.size(), 2u);
  const auto& import = state.transfers[0];
  EXPECT_EQ(import.direction, "import");
  EXPECT_EQ(import.status, ts::kQueued);
  const auto& record = state.transfers[1];
  EXPECT_EQ(record.direction, "workflow");
  EXPECT_EQ(record.name, "Workflow needs attention");
  EXPECT_EQ(record.format, "");
  EXPECT_EQ(record.status, ts::kNeedsAttention);
  EXPECT_EQ(record.detail, terrors::sync_selection_too_many().message);
  EXPECT_EQ(record.workflow_id, w.id);
  EXPECT_EQ(record.company_id, kCompanyId);
  EXPECT_EQ(record.configuration_revision, w.revision);
  EXPECT_EQ(record.fingerprint.size(), 64u);
  // Copied because record refers into state, which is assigned anew further down; the reference
  // must not be used after that.
  const std::string first_fingerprint = record.fingerprint;
  EXPECT_EQ(record.attempts, 0u);
  EXPECT_EQ(state.workflows[0].last_run_at, t0);
  EXPECT_THAT(upload_names(), IsEmpty());

  // Within the interval only the queued import moves; no new run, no record.
  fake_.clear_log();
  // One second short of the interval. The export isn't tried again, so there is no second failure
  // record, but the queued import is due on its own and is uploaded.
  now_->store(t0 + 299);
  ASSERT_THAT(pass(), Succeeds());
  EXPECT_THAT(fake_.call_lines(), ElementsAre(kCompanies, "POST " + company_path("/sync/files")));
  EXPECT_EQ(stored_state().transfers.size(), 2u);

  now_->store(t0 + 300);
  ASSERT_THAT(pass(), Succeeds());
  state = stored_state();
  ASSERT_EQ(state.transfers.size(), 3u);
  EXPECT_EQ(state.transfers[2].name, "Workflow needs attention");
  // A repeated failure gets its own fingerprint, so it is added as a new record and not taken for
  // the one already there.
  EXPECT_NE(state.transfers[2].fingerprint, first_fingerprint);
  EXPECT_THAT(upload_names(), ElementsAre("a.xml"));
}

TEST_F(DueWorkflowsTest, FailureRecordsStopAtTheNewestHundredPerWorkflow) {
  const tavrimeno::Workflow w = save(workflow(true, true), [](tavrimeno::Workflow& stored) {
    stored.automatic_export = true;
  });
  std::filesystem::create_directory(root_ / "out2");
  tavrimeno::Workflow exports_elsewhere = workflow(false, true);
  exports_elsewhere.export_folder = (root_ / "out2").string();
  // The second workflow is paused, so the pass adds no record for it and its count can change only
  // if trimming touches it.
  const tavrimeno::Workflow other =
      save(exports_elsewhere, [](tavrimeno::Workflow& stored) { stored.paused = true; });
  with_store([&](tavrimeno::SyncStore& store, auto&) {
    // The records of the two workflows alternate. A limit counted over the whole list of 200, or a
    // cut by position, would also remove some of the other workflow's.
    for (int i = 0; i < 100; ++i) {
      store.state.transfers.push_back(tavrimeno::workflow_failure_record(w, "old " + std::to_string(i)));
      store.state.transfers.push_back(tavrimeno::workflow_failure_record(other, "other " + std::to_string(i)));
    }
    EXPECT_THAT(tavrimeno::save_sync_store(store), Succeeds());
  });
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});

  ASSERT_THAT(pass(), Succeeds());
  const auto state = stored_state();
  std::vector<std::string> mine;
  std::size_t others = 0;
  for (const auto& t : state.transfers) {
    if (t.workflow_id == w.id) mine.push_back(t.detail);
    if (t.workflow_id == other.id) ++others;
  }
  ASSERT_EQ(mine.size(), 100u);
  // The new failure makes 101 records for this workflow, so the oldest, "old 0", is dropped and
  // "old 1" moves to the front.
  EXPECT_EQ(mine.front(), "old 1");
  EXPECT_EQ(mine.back(), terrors::sync_selection_too_many().message);
  EXPECT_EQ(others, 100u);
}

TEST_F(DueWorkflowsTest, AutomaticExportOnlyRunsOnlyTheExportStep) {
  // The workflow allows import as well, and a.xml lies ready below, but only the export is
  // automatic. One format and one document then give exactly one transfer.
  tavrimeno::Workflow csv = workflow(true, true);
  csv.export_formats = {"csv"};
  save(csv, [](tavrimeno::Workflow& stored) { stored.automatic_export = true; });
  add_source("a.xml", "<a/>");
  const std::string document_id = "aaaaaaaa-bbbb-4ccc-8ddd-000000000001";
  fake_.configure_sync([&](auto& sync) {
    sync.documents[kCompanyId] = {R"({"id":")" + document_id + R"(","invoice_number":"F 1/26"})"};
    sync.export_bodies["csv"] = "number;total\nF1;1\n";
  });

  auto state = pass();
  ASSERT_THAT(state, Succeeds());
  // A second entry here would mean that the import step had picked up a.xml.
  ASSERT_EQ(state->transfers.size(), 1u);
  EXPECT_EQ(state->transfers[0].direction, "export");
  EXPECT_EQ(state->transfers[0].document_id, document_id);
  EXPECT_EQ(state->transfers[0].status, ts::kSavedLocally);
  EXPECT_THAT(upload_names(), IsEmpty());
}

TEST_F(DueWorkflowsTest, ManyNewFilesMoveFiftyPerPassAndNoneTwice) {
  save(workflow(), [](tavrimeno::Workflow& stored) { stored.automatic_import = true; });
  for (int i = 0; i < 120; ++i) add_source("f" + std::to_string(1000 + i) + ".xml", "<f/>");

  ASSERT_THAT(pass(), Succeeds());
  EXPECT_EQ(fake_.uploads().size(), 50u);
  // The first pass records all 120 files at once but uploads only 50; the other 70 wait as
  // transfers in the store.
  EXPECT_EQ(stored_state().transfers.size(), 120u);
  // Later passes move the rest, 50 transfers at most each (polls of the
  // uploaded ones count too once they come due).
  int passes = 1;
  // The limit of 10 passes keeps a stalled upload from looping forever. Each round may add at most
  // 50 to the count taken after the round before.
  for (std::size_t uploaded = 50; uploaded < 120 && passes < 10; ++passes) {
    ASSERT_THAT(pass(), Succeeds());
    EXPECT_LE(fake_.uploads().size(), uploaded + 50);
    uploaded = fake_.uploads().size();
  }
  // At 50 a pass, 120 files need at least three: 50, 50 and 20. It may take more, because polls
  // use up places as well.
  EXPECT_GE(passes, 3);
  // One more pass after the last upload, to catch a file being sent again. The set below drops
  // repeated names, so 120 in both counts means that each file went up once.
  ASSERT_THAT(pass(), Succeeds());
  const auto names = upload_names();
  EXPECT_EQ(names.size(), 120u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 120u);
  EXPECT_EQ(stored_state().transfers.size(), 120u);
}

TEST_F(DueWorkflowsTest, CycleEndsWithoutRoomCallsWhileAnotherOpenerHoldsTheStore) {
  save(workflow(), [](tavrimeno::Workflow& stored) { stored.automatic_import = true; });
  add_source("a.xml", "<a/>");
  {
    // Held until the inner block ends. Meanwhile the cycle has to give up before its first request
    // and before claiming the room, so the activity pass doesn't start either.
    auto held = tavrimeno::open_sync_store(ws_->data_dir(), account());
    ASSERT_TRUE(held.has_value());
    EXPECT_THAT(cycle(), FailsWith("sync_busy"));
  }
  EXPECT_THAT(room_->calls(), IsEmpty());
  EXPECT_THAT(fake_.calls(), IsEmpty());

  ASSERT_THAT(cycle(), Succeeds());
  ASSERT_TRUE(room_->posted().has_value());
  EXPECT_EQ(room_->posted()->transfers.size(), 1u);
  // The workflow state is posted before the activity pass makes its claim, so the post is the
  // first call in the room's log.
  EXPECT_EQ(room_->calls().front(), std::string("post room-1 ") + kCompanyId + " 2026");
}

TEST_F(DueWorkflowsTest, WithoutABoundRoomACycleWritesNothing) {
  // Takes the company away from the room. The workflow is automatic and a file is waiting, so
  // there is work to do, and the cycle must fail before it touches any of it.
  exec(ws_->store(), "UPDATE tavrimeno_rooms SET company_id=''");
  save(workflow(), [](tavrimeno::Workflow& stored) { stored.automatic_import = true; });
  const std::string before = tesmora::testing::read_file(sync_json_path());
  add_source("a.xml", "<a/>");
  EXPECT_THAT(cycle(), FailsWith("sync_company_required"));
  EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
  EXPECT_THAT(room_->calls(), IsEmpty());
  EXPECT_THAT(fake_.calls(), IsEmpty());
}

TEST_F(DueWorkflowsTest, OpeningAnUnchangedStoreWritesNothing) {
  save(workflow());
  const auto path = sync_json_path();
  const std::string bytes = tesmora::testing::read_file(path);
  const auto written = std::filesystem::last_write_time(path);
  // A rename would give the file a new inode.
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) with_store([](auto&, auto&) { return 0; });
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The time stamp alone could miss a quick rewrite on a file system with coarse times, so the
  // inode and the bytes are compared too.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  EXPECT_EQ(tesmora::testing::read_file(path), bytes);

  // Any other form of the same state is rewritten once into the compact one.
  tesmora::testing::write_file(path, " " + bytes);
  with_store([](auto&, auto&) { return 0; });
  EXPECT_EQ(tesmora::testing::read_file(path), bytes);
}

}  // namespace
}  // namespace tesmora::workspace::testing
