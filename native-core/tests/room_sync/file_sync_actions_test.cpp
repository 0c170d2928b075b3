// The room's file-sync actions through the router: the room's company and
// year only, the common state reply with its room events, and the tick.
#include "core/time_text.hpp"
#include "workspace/tavrimeno_room/file_sync_actions.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "room_sync/room_sync_fixture.hpp"
#include "support/zip_fixtures.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_transfer_pass.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace ts = tavrimeno::transfer_status;
namespace terrors = tavrimeno::errors;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The request that checks access to the company. Tests look for it to tell whether an action
// reached the service at all.
const std::string kCompanies = "GET /workspaces/w-7/companies";

// Adds records from outside the Room's company and year, so tests can show that the Room neither
// displays nor changes them.
class RoomSyncFiles : public RoomSyncTest {
 protected:
  // A workflow of the room and, pushed into the store without any check, a
  // workflow of another year and a transfer of another company.
  struct Seeded {
    tavrimeno::Workflow room;
    tavrimeno::Workflow other_year;
    tavrimeno::Transfer other_company;
  };
  // Saves one proper workflow and copies it for the foreign records, so these differ from it in
  // little more than id, year or company.
  Seeded seed() {
    Seeded seeded;
    seeded.room = save(workflow());
    seeded.other_year = seeded.room;
    seeded.other_year.id = "other-year";
    seeded.other_year.accounting_year = 2025;
    // Without enabled folders, so they never overlap the room's.
    seeded.other_year.import_enabled = false;
    tavrimeno::Workflow other_company = seeded.room;
    other_company.id = "other-company";
    other_company.company_id = "11111111-2222-4333-8444-555555555555";
    other_company.import_enabled = false;
    seeded.other_company = tavrimeno::new_transfer(other_company, "import", "theirs.xml", "money-s3-xml", "fp-t");
    seeded.other_company.status = ts::kNeedsAttention;
    // Written straight to the store because saving through the Room would refuse another company
    // or year. The ASSERT leaves only the lambda, so seed returns its value even when the store
    // cannot be saved.
    with_store([&](tavrimeno::SyncStore& store, auto&) {
      store.state.workflows.push_back(seeded.other_year);
      store.state.workflows.push_back(other_company);
      store.state.transfers.push_back(seeded.other_company);
      ASSERT_THAT(tavrimeno::save_sync_store(store), Succeeds());
    });
    return seeded;
  }

  // The stored workflow with `id` (a save moves it to the end of the list).
  tavrimeno::Workflow stored_workflow(const std::string& id) const {
    for (const auto& w : stored_state().workflows) {
      if (w.id == id) return w;
    }
    // Throws instead of answering an empty workflow, so a lost record stops the test there and
    // does not show up as a puzzling mismatch later.
    throw std::runtime_error("no such workflow");
  }

  static std::vector<std::string> ids(const nlohmann::json& records) {
    std::vector<std::string> out;
    // at() throws for a record without an id; the order of the list is kept, as ElementsAre
    // depends on it.
    for (const auto& record : records) out.push_back(record.at("id").get<std::string>());
    return out;
  }
};

TEST_F(RoomSyncFiles, StateShowsOnlyTheRoomsCompanyAndYearAndPostsItsEvents) {
  const Seeded seeded = seed();
  const tavrimeno::Transfer mine = add_transfer(seeded.room, "mine.xml", ts::kNeedsAttention);

  auto state = room("tavrimeno/files/state");
  ASSERT_THAT(state, Succeeds());
  // Two members, workflows and transfers; the store's other content does not leak into the reply.
  EXPECT_EQ(state->size(), 2u);
  EXPECT_THAT(ids((*state)["workflows"]), ElementsAre(seeded.room.id));
  EXPECT_THAT(ids((*state)["transfers"]), ElementsAre(mine.id));
  EXPECT_EQ((*state)["workflows"][0], tavrimeno::workflow_to_value(seeded.room));
  // Only the room's transfer became an event.
  EXPECT_THAT(event_bodies(), ElementsAre("mine.xml: needs review. Waiting to transfer."));
  // The state comes from the local store alone, so it can be shown while the service cannot be
  // reached.
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(RoomSyncFiles, RefusalsOutsideTheRoomChangeNothing) {
  const Seeded seeded = seed();
  add_transfer(seeded.room, "mine.xml", ts::kNeedsAttention);
  // Both edits keep the id of the Room's own workflow, so a save cannot move that workflow to
  // another year or company.
  tavrimeno::Workflow other_year = seeded.room;
  other_year.accounting_year = 2025;
  tavrimeno::Workflow other_company = seeded.room;
  other_company.company_id = seeded.other_company.company_id;
  const std::string choose_workflow = "Choose a workflow for this Room's company and year.";
  struct Case {
    const char* path;
    nlohmann::json data;
    const char* code;
    std::string message;  // "": not compared
  };
  // The rows also fix the order of checks: pausing "other-year" with the text "true" is wrong
  // twice and answers sync_scope, so the workflow is checked before the value. A transfer id of
  // the wrong type is treated like an unknown transfer, while a selection of the wrong type is
  // invalid data.
  const Case cases[] = {
      {"tavrimeno/files/save", {{"workflow", tavrimeno::workflow_to_value(other_year)}}, "sync_scope",
       "Use this Room's company and accounting year."},
      {"tavrimeno/files/save", {{"workflow", tavrimeno::workflow_to_value(other_company)}}, "sync_scope",
       "Use this Room's company and accounting year."},
      {"tavrimeno/files/save", {{"workflow", "not a workflow"}}, "invalid_data", ""},
      {"tavrimeno/files/pause", {{"workflow_id", seeded.room.id}, {"paused", "true"}}, "invalid_input",
       "Choose pause or resume."},
      {"tavrimeno/files/pause", {{"workflow_id", seeded.room.id}}, "invalid_input", "Choose pause or resume."},
      {"tavrimeno/files/pause", {{"workflow_id", "other-year"}, {"paused", "true"}}, "sync_scope", choose_workflow},
      {"tavrimeno/files/retry", {{"transfer_id", seeded.other_company.id}}, "sync_scope",
       "Choose a transfer from this Room."},
      {"tavrimeno/files/retry", {{"transfer_id", 7}}, "sync_scope", "Choose a transfer from this Room."},
      {"tavrimeno/files/run", {{"selection", {{"workflow_id", "other-year"}}}}, "sync_scope", choose_workflow},
      {"tavrimeno/files/run", {{"selection", 7}}, "invalid_data", ""},
      {"tavrimeno/files/preview", {{"workflow_id", "other-year"}}, "sync_scope", choose_workflow},
  };
  // The bytes of the file are compared, which catches any rewrite, including changes in records
  // the Room does not show.
  const std::string before = tesmora::testing::read_file(sync_json_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.data.dump());
    auto answer = room(c.path, c.data);
    if (c.message.empty()) {
      EXPECT_THAT(answer, FailsWith(c.code));
    } else {
      EXPECT_THAT(answer, FailsAs(c.code, c.message));
    }
    EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
  }
  // The refusals are decided locally, before any request goes out.
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

// The steps build on each other: the workflow is renamed, paused and resumed before a transfer is
// added and retried, and each reply is checked to show the new state at once.
TEST_F(RoomSyncFiles, ActionsWorkOnTheRoomsWorkflowsAndTransfers) {
  const Seeded seeded = seed();

  tavrimeno::Workflow renamed = seeded.room;
  renamed.name = "Client A renamed";
  auto saved = room("tavrimeno/files/save", {{"workflow", tavrimeno::workflow_to_value(renamed)}});
  ASSERT_THAT(saved, Succeeds());
  ASSERT_EQ((*saved)["workflows"].size(), 1u);
  EXPECT_EQ((*saved)["workflows"][0]["name"], "Client A renamed");
  // A save raises the revision by one.
  EXPECT_EQ((*saved)["workflows"][0]["revision"], seeded.room.revision + 1);

  // Pausing comes first and resuming second, so the workflow is active again for the steps that
  // follow.
  for (const bool paused : {true, false}) {
    auto answer = room("tavrimeno/files/pause", {{"workflow_id", seeded.room.id}, {"paused", paused}});
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ((*answer)["workflows"][0]["paused"], paused);
    EXPECT_EQ(stored_workflow(seeded.room.id).paused, paused);
  }

  // Read again because the save and the pauses have changed the stored record; the copy in
  // `seeded` is out of date by now.
  const tavrimeno::Workflow current = stored_workflow(seeded.room.id);
  const tavrimeno::Transfer failed = add_transfer(current, "failed.xml", ts::kNeedsAttention);
  auto retried = room("tavrimeno/files/retry", {{"transfer_id", failed.id}});
  ASSERT_THAT(retried, Succeeds());
  ASSERT_EQ((*retried)["transfers"].size(), 1u);
  EXPECT_EQ((*retried)["transfers"][0]["status"], "queued");
  // The transfer was put into the store directly and no action ran before the retry, so the Room
  // first hears of it as queued and gets no event for the failure.
  EXPECT_THAT(event_bodies(), ElementsAre("failed.xml: is queued. Waiting to transfer."));

  auto formats = room("tavrimeno/files/formats");
  ASSERT_THAT(formats, Succeeds());
  EXPECT_EQ(*formats, nlohmann::json::parse(tesmora::testing::TavrimenoFake::SyncData().formats.at(kCompanyId)));

  add_source("a.xml", "<a/>");
  auto preview = room("tavrimeno/files/preview", {{"workflow_id", seeded.room.id}});
  ASSERT_THAT(preview, Succeeds());
  ASSERT_EQ((*preview)["files"].size(), 1u);
  EXPECT_EQ((*preview)["files"][0]["name"], "a.xml");
  EXPECT_EQ((*preview)["total_documents"], 0);
}

TEST_F(RoomSyncFiles, EveryActionWaitsForAnotherOpenerOfTheStore) {
  const tavrimeno::Workflow w = save(workflow());
  // Keeps the store open until the test ends, as a second process or a running sync would.
  auto held = tavrimeno::open_sync_store(ws_->data_dir(), account());
  ASSERT_TRUE(held.has_value());
  for (const std::string_view path : kFileSyncPaths) {
    SCOPED_TRACE(path);
    // One body holds the members the different actions look for, so the same loop serves all
    // paths. The action does not block: it answers sync_busy at once.
    EXPECT_THAT(room(path, {{"workflow_id", w.id}, {"paused", true}, {"selection", {{"workflow_id", w.id}}}}),
                FailsAs("sync_busy", "Another Tavrimeno sync operation is active. Wait for it to finish."));
  }
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

// Import runs before export, so a failing export leaves finished import work behind. The Room has
// to hear of that work although the action itself answers an error.
TEST_F(RoomSyncFiles, ARunPostsItsEventsAlsoWhenItFails) {
  const tavrimeno::Workflow w = save(workflow(true, true));
  add_source("a.xml", "<a/>");
  // The list is empty but claims 5001 documents, more than one selection may hold, so the export
  // fails after the import was queued.
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});

  auto failed = room("tavrimeno/files/run", {{"selection", {{"workflow_id", w.id}}}});
  EXPECT_THAT(failed, FailsAs(terrors::sync_selection_too_many().code, terrors::sync_selection_too_many().message));
  // The import made before the export failed is in the store and the room.
  ASSERT_EQ(stored_state().transfers.size(), 1u);
  EXPECT_THAT(event_bodies(), ElementsAre("a.xml: is queued. Waiting to transfer."));

  fake_.clear_answers();
  auto ran = room("tavrimeno/files/run", {{"selection", {{"workflow_id", w.id}}}});
  ASSERT_THAT(ran, Succeeds());
  // The second run uploads the transfer queued by the failed one and does not add a.xml again.
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(fake_.uploads()[0].file_name, "a.xml");
  ASSERT_EQ((*ran)["transfers"].size(), 1u);
  EXPECT_EQ((*ran)["transfers"][0]["status"], stored_state().transfers[0].status);
  // The queued event from the failed run, and one for the state the transfer reached now.
  EXPECT_EQ(events().size(), 2u);
}

// Transfers that hold an unknown, refused or unreadable service answer:
// every one can be brought to an end, and no file is imported twice.
class RoomSyncRecovery : public RoomSyncFiles {
 protected:
  // Every transfer due at once, as if its waiting time had passed.
  void make_due() {
    with_store([](tavrimeno::SyncStore& store, auto&) {
      // Zero lies in the past for any clock, so the waiting times pass without moving the test's
      // clock.
      for (auto& t : store.state.transfers) t.next_retry_at = 0;
      ASSERT_THAT(tavrimeno::save_sync_store(store), Succeeds());
    });
  }
  Result<nlohmann::json> run(const std::string& workflow_id) {
    return room("tavrimeno/files/run", {{"selection", {{"workflow_id", workflow_id}}}});
  }
  // Counts exact lines, method and path together; call_lines is copied first so that begin and end
  // belong to the same list.
  long count_calls(const std::string& line) {
    const auto lines = fake_.call_lines();
    return std::count(lines.begin(), lines.end(), line);
  }
  // The upload request, shared by tests that prove a file was sent once.
  const std::string uploads_line_ = "POST " + company_path("/sync/files");
};

// The answer to an export is checked before it counts as delivered. Were the bad bytes kept, a
// retry would find them again and could never succeed.
TEST_F(RoomSyncRecovery, ABadExportReplyIsNeverKeptAndTheNextRunAsksAgain) {
  const std::string document_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  fake_.configure_sync([&](auto& sync) {
    sync.documents[kCompanyId] = {R"({"id":")" + document_id + R"(","invoice_number":"INV-7",)"
                                  R"("issue_date":"2026-03-15","direction":"received"})"};
    // The service answers the request normally but with an HTML page where a ZIP archive is
    // expected.
    sync.export_bodies["xml"] = "<html>oops</html>";
  });
  const tavrimeno::Workflow w = save(workflow(false, true));
  ASSERT_THAT(run(w.id), Succeeds());
  tavrimeno::Transfer failed = stored_state().transfers.at(0);
  EXPECT_EQ(failed.status, ts::kNeedsAttention);
  EXPECT_EQ(failed.detail, "Tavrimeno returned an unexpected response.");

  // The service is mended: the retried transfer asks it again.
  fake_.configure_sync([](auto& sync) {
    // A real archive with one file, whose content is compared with the saved file below.
    sync.export_bodies["xml"] = tesmora::testing::build_zip({{.name = "inv.xml", .content = "<inv/>"}});
  });
  ASSERT_THAT(room("tavrimeno/files/retry", {{"transfer_id", failed.id}}), Succeeds());
  ASSERT_THAT(run(w.id), Succeeds());
  const tavrimeno::Transfer saved = stored_state().transfers.at(0);
  // The retry continues the existing transfer; a second one for the same document would export it
  // twice.
  EXPECT_EQ(stored_state().transfers.size(), 1u);
  EXPECT_EQ(saved.status, ts::kSavedLocally);
  ASSERT_EQ(saved.saved_paths.size(), 1u);
  EXPECT_EQ(tesmora::testing::read_file(saved.saved_paths[0]), "<inv/>");
  // One request for the HTML page and one for the archive, so the second run did not reuse the
  // first answer.
  EXPECT_EQ(count_calls("POST " + company_path("/invoices/documents/export")), 2);
}

// Once the service has given a run id, the file has arrived. From then on failures concern the
// poll alone, and a retry must go back to polling; another upload could import the invoice twice.
TEST_F(RoomSyncRecovery, AnAcceptedUploadIsPolledAgainAndNeverSentTwice) {
  const tavrimeno::Workflow w = save(workflow());
  add_source("a.xml", "<a/>");
  ASSERT_THAT(run(w.id), Succeeds());
  // A copy taken before the failures; its transfer id and run id are used throughout the test.
  const tavrimeno::Transfer accepted = stored_state().transfers.at(0);
  ASSERT_EQ(accepted.status, ts::kWaitingForServer);
  const std::string run_path = company_path("/sync/runs/" + accepted.server_run_id.value());

  // Three ways a poll can go wrong: a reply cut off in the middle, a refusal, and a readable
  // answer reporting an incomplete import.
  const std::pair<const char*, tesmora::testing::TavrimenoFake::Answer> failed_polls[] = {
      {"a truncated reply", {.body = R"({"status":)"}},
      {"a refusal", {.status = 403, .body = "{}"}},
      {"a partial import", {.body = R"({"status":"partial"})"}},
  };
  for (const auto& [why, answer] : failed_polls) {
    SCOPED_TRACE(why);
    fake_.set_answer("GET", run_path, answer);
    make_due();
    ASSERT_THAT(run(w.id), Succeeds());
    EXPECT_EQ(stored_state().transfers.at(0).status, ts::kNeedsAttention);
    auto retried = room("tavrimeno/files/retry", {{"transfer_id", accepted.id}});
    ASSERT_THAT(retried, Succeeds());
    // waiting_for_server and not queued: a queued transfer would be uploaded again.
    EXPECT_EQ((*retried)["transfers"][0]["status"], "waiting_for_server");
  }
  fake_.clear_answers();
  fake_.configure_sync([&](auto& sync) { sync.run_status[*accepted.server_run_id] = "done"; });
  // No make_due is needed here, because the retry at the end of the loop leaves the transfer due.
  ASSERT_THAT(run(w.id), Succeeds());
  EXPECT_EQ(stored_state().transfers.at(0).status, ts::kImported);
  EXPECT_EQ(count_calls(uploads_line_), 1);
  // Three failed polls and the successful one.
  EXPECT_EQ(count_calls("GET " + run_path), 4);
  EXPECT_EQ(fake_.uploads().size(), 1u);
}

// A server error during an upload does not tell whether the file arrived, so the program may not
// decide by itself. The user's answer does: "not_sent" queues the file again, "imported" closes
// the transfer without sending.
TEST_F(RoomSyncRecovery, AnUnknownOutcomeIsResolvedAndTheFileImportedOnce) {
  for (const std::string outcome : {"not_sent", "imported"}) {
    SCOPED_TRACE(outcome);
    clear_store();
    // The fake's list of uploads grows over both rounds, so the number sent is taken as a
    // difference.
    const std::size_t uploads_before = fake_.uploads().size();
    const tavrimeno::Workflow w = save(workflow());
    add_source(outcome + ".xml", "<" + outcome + "/>");
    fake_.set_answer("POST", company_path("/sync/files"), {.status = 500, .body = "{}"});
    ASSERT_THAT(run(w.id), Succeeds());
    const tavrimeno::Transfer unknown = stored_state().transfers.at(0);
    ASSERT_EQ(unknown.status, ts::kOutcomeUnknown);
    fake_.clear_answers();

    tavrimeno::Workflow edited = w;
    edited.name = "Client A edited";
    const nlohmann::json edit = {{"workflow", tavrimeno::workflow_to_value(edited)}};
    // While the outcome is open the workflow cannot be changed; the same edit is accepted at the
    // end of the round, once the transfer is finished.
    EXPECT_THAT(room("tavrimeno/files/save", edit), FailsWith("sync_pending"));
    // A plain retry is refused since it would send the file again without knowing whether the
    // first one arrived.
    EXPECT_THAT(room("tavrimeno/files/retry", {{"transfer_id", unknown.id}}), FailsWith("sync_reconcile"));
    EXPECT_THAT(room("tavrimeno/files/resolve", {{"transfer_id", unknown.id}, {"outcome", "maybe"}}),
                FailsAs("invalid_input", "Choose whether the file reached Tavrimeno."));
    auto resolved = room("tavrimeno/files/resolve", {{"transfer_id", unknown.id}, {"outcome", outcome}});
    ASSERT_THAT(resolved, Succeeds());

    if (outcome == "not_sent") {
      EXPECT_EQ((*resolved)["transfers"][0]["status"], "queued");
      ASSERT_THAT(run(w.id), Succeeds());
      const tavrimeno::Transfer sent = stored_state().transfers.at(0);
      ASSERT_EQ(sent.status, ts::kWaitingForServer);
      fake_.configure_sync([&](auto& sync) { sync.run_status[*sent.server_run_id] = "done"; });
      // The accepted upload waits before its first poll; without this the next run would leave it
      // waiting.
      make_due();
      ASSERT_THAT(run(w.id), Succeeds());
    } else {
      // The service has it: a later run sends nothing.
      ASSERT_THAT(run(w.id), Succeeds());
    }
    EXPECT_EQ(stored_state().transfers.size(), 1u);
    EXPECT_EQ(stored_state().transfers.at(0).status, ts::kImported);
    // The scripted 500 is not counted as an upload by the fake, so "not_sent" gives exactly one
    // and "imported" none.
    EXPECT_EQ(fake_.uploads().size() - uploads_before, outcome == "not_sent" ? 1u : 0u);
    EXPECT_THAT(room("tavrimeno/files/save", edit), Succeeds());
    // Takes the source file out of the watched folder, or the next round would import it as well.
    std::filesystem::remove(root_ / "in" / (outcome + ".xml"));
  }
}

// The status in a reply is used even when the reply itself is unfit for keeping. Storing it whole
// could leave a file too deep or too large to read at the next start, and one such reply must not
// stop the polls after it.
TEST_F(RoomSyncRecovery, RepliesTooDeepOrTooLargeAreKeptTrimmedAndTheRunGoesOn) {
  const tavrimeno::Workflow w = save(workflow());
  for (int i = 0; i < 20; ++i) add_source("f" + std::to_string(i) + ".xml", "<" + std::to_string(i) + "/>");
  ASSERT_THAT(run(w.id), Succeeds());
  const tavrimeno::SyncState accepted = stored_state();
  ASSERT_EQ(accepted.transfers.size(), 20u);
  // The first run answers 126 levels deep, every other one 3.5 MB.
  const std::string deep = R"({"status":"done","x":)" + std::string(125, '[') + std::string(125, ']') + "}";
  // Nineteen of these would add about 66 MB to the store if kept as they are.
  const std::string large = R"({"status":"done","log":")" + std::string(3'500'000, 'x') + R"("})";
  for (std::size_t i = 0; i < accepted.transfers.size(); ++i) {
    fake_.set_answer("GET", company_path("/sync/runs/" + accepted.transfers[i].server_run_id.value()),
                     {.body = i == 0 ? deep : large});
  }
  make_due();
  fake_.clear_log();
  auto ran = run(w.id);
  ASSERT_THAT(ran, Succeeds());
  EXPECT_EQ(fake_.call_lines().size(), 1u + 20u);  // the access check, then every poll of this run
  const tavrimeno::SyncState polled = stored_state();
  for (const auto& t : polled.transfers) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.status, ts::kImported);
    ASSERT_TRUE(t.receipt.has_value());
    // The trimmed receipt keeps the run id and the status, which still identify the result, and a
    // note in place of the rest.
    EXPECT_EQ(t.receipt->get(), nlohmann::json({{"note", "The service's full reply was too large to keep."},
                                                {"run_id", *t.server_run_id},
                                                {"status", "done"}}));
  }
  // 1u << 20 is 1 MiB, less than a single one of the large replies.
  EXPECT_LT(std::filesystem::file_size(sync_json_path()), 1u << 20);
  // The next run reads the store as usual.
  EXPECT_THAT(run(w.id), Succeeds());
}

TEST_F(RoomSyncRecovery, AServiceGoneAfterTheAccessCheckLeavesTheFilesQueuedAndSendsEachOnceWhenBack) {
  const tavrimeno::Workflow w = save(workflow());
  const std::vector<std::string> names = {"a.xml", "b.xml", "c.xml"};
  for (const auto& name : names) add_source(name, "<" + name + "/>");
  // The service answers the access check, closing its connection, and then
  // goes away: every later connection is refused.
  std::atomic<bool> gone{false};
  // The handler runs on the server's thread, hence the atomic flag.
  fake_.route("GET", "/workspaces/w-7/companies", [&](const std::string&, const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Without this header the client could go on using the open connection, and the uploads would
    // not meet a refused one.
    res.set_header("Connection", "close");
    res.set_content(R"({"data":)" + tesmora::testing::TavrimenoFake::SyncData().companies + "}", "application/json");
    // exchange answers the old value, so listening stops at the first access check only; after
    // listen_again the same handler lets the run go through.
    if (!gone.exchange(true)) fake_.stop_listening();
  });

  // The run succeeds although nothing was sent: the access check passed, and the connection
  // failure is written on the transfers.
  auto down = run(w.id);
  ASSERT_THAT(down, Succeeds());
  ASSERT_EQ(stored_state().transfers.size(), names.size());
  for (const auto& t : stored_state().transfers) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.status, ts::kQueued);
    EXPECT_EQ(t.detail, terrors::network().message);
    // A refused connection means the file was not sent, so there is no unknown outcome and no
    // waiting time; the next run may send at once.
    EXPECT_EQ(t.next_retry_at, 0u);
  }
  EXPECT_THAT(fake_.uploads(), IsEmpty());

  fake_.listen_again();
  ASSERT_THAT(run(w.id), Succeeds());
  std::vector<std::string> uploaded;
  for (const auto& upload : fake_.uploads()) uploaded.push_back(upload.file_name);
  // The order of the uploads is not part of the check, only that each name occurs once.
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, names);
  for (const auto& t : stored_state().transfers) EXPECT_EQ(t.status, ts::kWaitingForServer) << t.name;
}

// Uploads and polls share the limited places of a pass. If due polls were served first, a service
// that never finishes its runs would keep new files waiting for good.
TEST_F(RoomSyncRecovery, RunsWaitingAtTheServiceNeverHoldNewFilesBack) {
  // New runs stay in progress, so every upload keeps needing polls in later rounds.
  fake_.configure_sync([](auto& sync) { sync.new_run_status = "processing"; });
  const tavrimeno::Workflow w = save(workflow());
  // More files than one pass takes, so the first run has to leave some over.
  constexpr std::size_t kFiles = 60;
  for (std::size_t i = 0; i < kFiles; ++i) add_source("f" + std::to_string(i) + ".xml", "<" + std::to_string(i) + "/>");
  std::vector<nlohmann::json> left;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    make_due();  // every accepted upload's poll is due as well
    auto ran = run(w.id);
    ASSERT_THAT(ran, Succeeds());
    // Kept for the checks after the loop, which compare what the first and the second run left
    // undone.
    left.push_back((*ran)["left_for_next_run"]);
  }
  std::set<std::string> uploaded;
  for (const auto& upload : fake_.uploads()) uploaded.insert(upload.file_name);
  // The set shows that every file was sent; the plain count on the next line shows that none was
  // sent twice.
  EXPECT_EQ(uploaded.size(), kFiles);
  EXPECT_EQ(fake_.uploads().size(), kFiles);
  // The first run's pass is all uploads and says what it left.
  EXPECT_EQ(left[0], nlohmann::json({{"polls", 0}, {"sends", kFiles - tavrimeno::kMaxTransfersPerPass}}));
  // The second run sends all remaining files although the polls of the first run's uploads are due
  // too.
  EXPECT_EQ(left[1]["sends"], 0);
}

// Receipts are stored in the same file as the workflows, so many middling replies can do the harm
// of one huge reply. 120 replies of 250 KB would take about 30 MB; older ones are trimmed to stay
// within the limit.
TEST_F(RoomSyncRecovery, LargeRepliesOfWaitingTransfersKeepSyncJsonSmall) {
  const tavrimeno::Workflow w = save(workflow());
  constexpr int kAccepted = 120;
  // The transfers are written as already accepted, which saves 120 uploads before the polls under
  // test.
  with_store([&](tavrimeno::SyncStore& store, auto&) {
    for (int i = 0; i < kAccepted; ++i) {
      tavrimeno::Transfer t = tavrimeno::new_transfer(w, "import", "f" + std::to_string(i) + ".xml", w.importer,
                                                      "fp-" + std::to_string(i));
      t.status = ts::kWaitingForServer;
      t.attempts = 1;
      // Twelve digits with leading zeros: i = 7 ends in 000000000007. The loop below has to use
      // the same format, or the polls would miss their scripted answers.
      t.server_run_id = fmt::format("6a2f41a3-c54c-4d2b-8f0e-{:012d}", i);
      store.state.transfers.push_back(std::move(t));
    }
    ASSERT_THAT(tavrimeno::save_sync_store(store), Succeeds());
  });
  // Every run answers a partial import with 250 KB of document detail.
  const std::string details =
      R"({"status":"partial","documents":[{"id":"d-1","detail":")" + std::string(250'000, 'x') + R"("}]})";
  for (int i = 0; i < kAccepted; ++i) {
    fake_.set_answer("GET", company_path(fmt::format("/sync/runs/6a2f41a3-c54c-4d2b-8f0e-{:012d}", i)), {.body = details});
  }
  // 8u << 20 is 8,388,608 bytes.
  constexpr std::uintmax_t kLimit = 8u << 20;
  // Enough passes to poll all transfers, rounded up: a last partial pass still gets its round. The
  // size is checked after each one, as the file must not outgrow the limit in between either.
  for (int round = 0; round * tavrimeno::kMaxTransfersPerPass < kAccepted; ++round) {
    SCOPED_TRACE(round);
    ASSERT_THAT(run(w.id), Succeeds());
    EXPECT_LT(std::filesystem::file_size(sync_json_path()), kLimit);
  }
  const tavrimeno::SyncState polled = stored_state();
  // Counts receipts that still hold their documents. The checks after the loop want some but not
  // all: none would mean that everything was trimmed, all that nothing was.
  std::size_t whole = 0;
  for (const auto& t : polled.transfers) {
    EXPECT_EQ(t.status, ts::kNeedsAttention) << t.name;
    ASSERT_TRUE(t.receipt.has_value()) << t.name;
    EXPECT_EQ(t.receipt->get().at("status"), "partial") << t.name;
    if (t.receipt->get().contains("documents")) ++whole;
  }
  // The newest replies stay whole for the user to open.
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, static_cast<std::size_t>(kAccepted));

  // With the store near its limit, a new file must still be imported as usual.
  add_source("new.xml", "<new/>");
  ASSERT_THAT(run(w.id), Succeeds());
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(fake_.uploads()[0].file_name, "new.xml");
  EXPECT_LT(std::filesystem::file_size(sync_json_path()), kLimit);
}

// An export stopped midway leaves a temporary file that has to go. Its name carries the prefix of
// that transfer's attempt, and the cleanup goes by this and not by the general shape or the age of
// a file, so similar files of the user stay.
TEST_F(RoomSyncRecovery, AUsersTemporaryLookingFileSurvivesTheCleanUpOfAnInterruptedExport) {
  const tavrimeno::Workflow w = save(workflow(false, true));
  const std::filesystem::path folder = root_ / "out" / "xml";
  std::filesystem::create_directories(folder);
  // The fingerprint is 64 times "e"; the destination below ends with twelve of them.
  tavrimeno::Transfer t = tavrimeno::new_transfer(w, "export", "INV-7", "xml", std::string(64, 'e'));
  t.document_id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  t.destination = (folder / "INV-7-7d444840-9dc0-11d1-b245-5ffdce74fad2-eeeeeeeeeeee").string();
  t.status = ts::kTransferring;  // the program stopped during the export
  t.attempts = 2;
  // Built with the program's own functions, so the name is one that this very attempt would have
  // used.
  const std::filesystem::path left_by_attempt = folder / tavrimeno::temporary_file_name(tavrimeno::attempt_temporary_prefix(t));
  // The user's own files of the same shape: one written just before the
  // attempt (its start is kept in whole seconds), one during it.
  const std::filesystem::path before = folder / (".sync-" + std::string(64, 'a'));
  const std::filesystem::path during = folder / (".sync-" + std::string(64, 'b'));
  for (const auto& path : {before, during, left_by_attempt}) tesmora::testing::write_file(path, "x");
  // File times use a clock whose zero point may differ from Unix time, so the wanted time is set
  // as a distance from now: at(unix_now() + 1) gives the file clock's now plus one second.
  // Converting to chrono seconds before subtracting keeps the result signed, so past times work
  // too.
  const auto at = [](std::uint64_t seconds) {
    return std::filesystem::file_time_type::clock::now() +
           (std::chrono::seconds(seconds) - std::chrono::seconds(unix_now()));
  };
  // Uses the real clock and not the test's, because the file times it is compared with are real
  // ones.
  t.updated_at = unix_now();
  std::filesystem::last_write_time(before, at(t.updated_at));
  std::filesystem::last_write_time(during, at(t.updated_at + 1));
  with_store([&](tavrimeno::SyncStore& store, auto&) {
    store.state.transfers.push_back(t);
    ASSERT_THAT(tavrimeno::save_sync_store(store), Succeeds());
  });

  // Asking for the state is enough to recover: the interrupted transfer is queued again and its
  // leftover removed, without a run.
  auto state = room("tavrimeno/files/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["transfers"][0]["status"], "queued");
  EXPECT_TRUE(std::filesystem::exists(before));
  EXPECT_TRUE(std::filesystem::exists(during));
  EXPECT_FALSE(std::filesystem::exists(left_by_attempt));
}

class RoomSyncTick : public RoomSyncFiles {
 protected:
  // A tick is the periodic call: unlike a run it names no workflow and decides by itself which
  // ones are due.
  Result<nlohmann::json> tick() { return room("tavrimeno/files/tick"); }
};

// Ticks come often, so an idle one must cost nothing: no request and no rewriting of the store.
TEST_F(RoomSyncTick, OnlyScheduledOrDueWorkflowsReachTheService) {
  const std::uint64_t now = now_->load();
  struct Case {
    const char* why;
    bool automatic;
    bool paused;
    std::uint32_t interval_minutes;
    // A char pointer, so that nullptr can mean no transfer; the status constants are therefore
    // given through data().
    const char* transfer_status;  // nullptr: no transfer
    std::uint64_t next_retry_at;
    bool reaches_service;
    int ticks;  // each tick expected to do the same
  };
  // Pausing wins even over a due transfer. A retry time equal to the present already counts as
  // due, while one 60 seconds ahead does not. Interval 0 makes an automatic import due at every
  // tick. The due retry gets a single tick, because the first one changes the transfer.
  const Case cases[] = {
      {"nothing scheduled or due", false, false, 5, ts::kImported.data(), 0, false, 2},
      {"paused with a due transfer", true, true, 0, ts::kQueued.data(), 0, false, 2},
      {"waiting for the server until later", false, false, 5, ts::kWaitingForServer.data(), now + 60, false, 2},
      {"a retry due now", false, false, 5, ts::kRetry.data(), now, true, 1},
      {"automatic import with interval 0", true, false, 0, nullptr, 0, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    clear_store();
    const tavrimeno::Workflow w = save(workflow(), [&](tavrimeno::Workflow& stored) {
      stored.automatic_import = c.automatic;
      stored.paused = c.paused;
      stored.interval_minutes = c.interval_minutes;
      // One second ago: too recent for a 5-minute interval, long enough for interval 0.
      stored.last_run_at = now - 1;
    });
    std::optional<tavrimeno::Transfer> transfer;
    if (c.transfer_status) transfer = add_transfer(w, "t.xml", c.transfer_status, c.next_retry_at);
    for (int round = 0; round < c.ticks; ++round) {
      SCOPED_TRACE(round);
      const std::string before = tesmora::testing::read_file(sync_json_path());
      auto state = tick();
      ASSERT_THAT(state, Succeeds());
      EXPECT_THAT(ids((*state)["workflows"]), ElementsAre(w.id));
      if (c.reaches_service) {
        // The access check is the first sign that a tick went to the service.
        EXPECT_THAT(fake_.call_lines(), Contains(kCompanies));
      } else {
        EXPECT_THAT(fake_.call_lines(), IsEmpty());
        EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
      }
      // Empties the log, so the next round sees its own requests only.
      fake_.clear_log();
    }
  }
}

// A refusal of access is a result and not a failed tick: the tick succeeds and writes the reason
// on the workflow. Lost access pauses the workflow, since trying again would not help; a workflow
// that is no longer valid stays active.
TEST_F(RoomSyncTick, RefusedAccessIsWrittenDownAndOnlyAnAccessCodePauses) {
  struct Case {
    const char* why;
    tavrimeno::ConnectError refusal;
    bool pauses;
  };
  const Case cases[] = {
      {"inactive company", terrors::sync_client_access_on_run(), true},
      {"workflow no longer valid", terrors::sync_invalid(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    clear_store();
    const bool inactive = c.pauses;
    // Puts the active company back, as the round before may have left an inactive one in the fake.
    fake_.configure_sync([](auto& sync) { sync.companies = tesmora::testing::TavrimenoFake::SyncData().companies; });
    const tavrimeno::Workflow w = save(workflow(), [&](tavrimeno::Workflow& stored) {
      // The date is broken in the stored record, past the checks a normal save makes, so the fault
      // is found when the tick uses the workflow.
      if (!inactive) stored.from_date = "not a date";
    });
    // A finished transfer stands first in the list to show that it is passed over when the message
    // is placed.
    add_transfer(w, "done.xml", ts::kImported);
    const tavrimeno::Transfer pending = add_transfer(w, "later.xml", ts::kRetry, now_->load() + 3600);
    add_transfer(w, "due.xml", ts::kQueued);
    if (inactive) {
      // Done after the workflow is saved, so access is lost between the setup and the tick.
      fake_.configure_sync([](auto& sync) {
        sync.companies = std::string(R"([{"id":")") + kCompanyId +
                         R"(","name":"Client A","is_active":false,"role":"accountant"}])";
      });
    }

    auto state = tick();
    ASSERT_THAT(state, Succeeds());
    const nlohmann::json& workflow = (*state)["workflows"][0];
    EXPECT_EQ(workflow["paused"], c.pauses);
    EXPECT_EQ(workflow["last_error"], c.refusal.message);
    EXPECT_EQ(workflow["last_run_at"], now_->load());
    // The message goes to the first pending transfer, due or not.
    const nlohmann::json& transfers = (*state)["transfers"];
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[1]["id"], pending.id);
    EXPECT_EQ(transfers[1]["detail"], c.refusal.message);
    // The due transfer keeps its waiting text: the message is written once, not on every pending
    // transfer.
    EXPECT_EQ(transfers[2]["detail"], tavrimeno::kWaitingDetail);
    EXPECT_THAT(event_bodies(), Contains("Client A: " + std::string(c.refusal.message)));
    EXPECT_THAT(fake_.uploads(), IsEmpty());
  }
}

// When the service cannot answer or rejects the sign-in, nothing is learned about the company. The
// tick therefore answers the error and must not pause the workflow or count as a run.
TEST_F(RoomSyncTick, AFailedAccessCheckEndsTheTickAndWritesNothing) {
  struct Case {
    int status;
    tavrimeno::ConnectError error;
  };
  const Case cases[] = {{500, terrors::server_error()}, {401, terrors::unauthorized()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    clear_store();
    fake_.clear_answers();
    const tavrimeno::Workflow w = save(workflow(), [&](tavrimeno::Workflow& stored) {
      // Recognisable old values: if the failed tick wrote an error or a run time, they would be
      // replaced.
      stored.last_error = "earlier";
      stored.last_run_at = now_->load() - 10;
    });
    add_transfer(w, "due.xml", ts::kQueued);
    fake_.set_answer("GET", "/workspaces/w-7/companies", {.status = c.status, .body = "{}"});
    const std::string before = tesmora::testing::read_file(sync_json_path());

    EXPECT_THAT(tick(), FailsAs(c.error.code, c.error.message));
    // Equal bytes also mean that the due transfer was neither changed nor given a message.
    EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
    const tavrimeno::Workflow stored = stored_workflow(w.id);
    EXPECT_EQ(stored.last_error, "earlier");
    EXPECT_EQ(stored.last_run_at, now_->load() - 10);
    EXPECT_FALSE(stored.paused);
  }
}

// A scheduled failure is recorded as a transfer of its own, so the user sees it in the list.
// Counting the failed attempt as a run keeps the next tick from adding the same record again.
TEST_F(RoomSyncTick, AFailedScheduledRunLeavesOneRecordPerInterval) {
  save(workflow(true, true), [](tavrimeno::Workflow& stored) {
    stored.automatic_import = true;
    stored.automatic_export = true;
  });
  // The total of 5001 makes the export part fail, as in a run started by hand.
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});
  const std::string message(terrors::sync_selection_too_many().message);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The ticks happen 60 and 120 seconds after the start, one minute apart, so the second one is
    // not due and must leave the single record as it is.
    now_->store(now_->load() + 60);  // within the 5-minute interval from the first tick
    auto state = tick();
    ASSERT_THAT(state, Succeeds());
    const nlohmann::json& transfers = (*state)["transfers"];
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["name"], "Workflow needs attention");
    EXPECT_EQ(transfers[0]["direction"], "workflow");
    EXPECT_EQ(transfers[0]["status"], "needs_attention");
    EXPECT_EQ(transfers[0]["detail"], message);
  }
  // One event for two ticks; no import event appears because the source folder is empty.
  EXPECT_THAT(event_bodies(), ElementsAre("Workflow needs attention: needs review. " + message));
}

}  // namespace
}  // namespace tesmora::workspace::testing
