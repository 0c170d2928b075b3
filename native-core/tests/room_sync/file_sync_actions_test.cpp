// The room's file-sync actions through the router: the room's company and
// year only, the common state reply with its room events, and the tick.
#include "workspace/tavrimeno_room/file_sync_actions.hpp"

#include "room_sync/room_sync_fixture.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace ts = tavrimeno::transfer_status;
namespace terrors = tavrimeno::errors;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kCompanies = "GET /workspaces/w-7/companies";

class RoomSyncFiles : public RoomSyncTest {
 protected:
  // A workflow of the room and, pushed into the store without any check, a
  // workflow of another year and a transfer of another company.
  struct Seeded {
    tavrimeno::Workflow room;
    tavrimeno::Workflow other_year;
    tavrimeno::Transfer other_company;
  };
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
    throw std::runtime_error("no such workflow");
  }

  static std::vector<std::string> ids(const nlohmann::json& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.at("id").get<std::string>());
    return out;
  }
};

TEST_F(RoomSyncFiles, StateShowsOnlyTheRoomsCompanyAndYearAndPostsItsEvents) {
  const Seeded seeded = seed();
  const tavrimeno::Transfer mine = add_transfer(seeded.room, "mine.xml", ts::kNeedsAttention);

  auto state = room("tavrimeno/files/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ(state->size(), 2u);
  EXPECT_THAT(ids((*state)["workflows"]), ElementsAre(seeded.room.id));
  EXPECT_THAT(ids((*state)["transfers"]), ElementsAre(mine.id));
  EXPECT_EQ((*state)["workflows"][0], tavrimeno::workflow_to_value(seeded.room));
  // Only the room's transfer became an event.
  EXPECT_THAT(event_bodies(), ElementsAre("mine.xml: needs review. Waiting to transfer."));
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(RoomSyncFiles, RefusalsOutsideTheRoomChangeNothing) {
  const Seeded seeded = seed();
  add_transfer(seeded.room, "mine.xml", ts::kNeedsAttention);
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
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(RoomSyncFiles, ActionsWorkOnTheRoomsWorkflowsAndTransfers) {
  const Seeded seeded = seed();

  tavrimeno::Workflow renamed = seeded.room;
  renamed.name = "Client A renamed";
  auto saved = room("tavrimeno/files/save", {{"workflow", tavrimeno::workflow_to_value(renamed)}});
  ASSERT_THAT(saved, Succeeds());
  ASSERT_EQ((*saved)["workflows"].size(), 1u);
  EXPECT_EQ((*saved)["workflows"][0]["name"], "Client A renamed");
  EXPECT_EQ((*saved)["workflows"][0]["revision"], seeded.room.revision + 1);

  for (const bool paused : {true, false}) {
    auto answer = room("tavrimeno/files/pause", {{"workflow_id", seeded.room.id}, {"paused", paused}});
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ((*answer)["workflows"][0]["paused"], paused);
    EXPECT_EQ(stored_workflow(seeded.room.id).paused, paused);
  }

  const tavrimeno::Workflow current = stored_workflow(seeded.room.id);
  const tavrimeno::Transfer failed = add_transfer(current, "failed.xml", ts::kNeedsAttention);
  auto retried = room("tavrimeno/files/retry", {{"transfer_id", failed.id}});
  ASSERT_THAT(retried, Succeeds());
  ASSERT_EQ((*retried)["transfers"].size(), 1u);
  EXPECT_EQ((*retried)["transfers"][0]["status"], "queued");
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
  auto held = tavrimeno::open_sync_store(ws_->data_dir(), account());
  ASSERT_TRUE(held.has_value());
  for (const std::string_view path : kFileSyncPaths) {
    SCOPED_TRACE(path);
    EXPECT_THAT(room(path, {{"workflow_id", w.id}, {"paused", true}, {"selection", {{"workflow_id", w.id}}}}),
                FailsAs("sync_busy", "Another Tavrimeno sync operation is active. Wait for it to finish."));
  }
  EXPECT_THAT(fake_.call_lines(), IsEmpty());
}

TEST_F(RoomSyncFiles, ARunPostsItsEventsAlsoWhenItFails) {
  const tavrimeno::Workflow w = save(workflow(true, true));
  add_source("a.xml", "<a/>");
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});

  auto failed = room("tavrimeno/files/run", {{"selection", {{"workflow_id", w.id}}}});
  EXPECT_THAT(failed, FailsAs(terrors::sync_selection_too_many().code, terrors::sync_selection_too_many().message));
  // The import made before the export failed is in the store and the room.
  ASSERT_EQ(stored_state().transfers.size(), 1u);
  EXPECT_THAT(event_bodies(), ElementsAre("a.xml: is queued. Waiting to transfer."));

  fake_.clear_answers();
  auto ran = room("tavrimeno/files/run", {{"selection", {{"workflow_id", w.id}}}});
  ASSERT_THAT(ran, Succeeds());
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(fake_.uploads()[0].file_name, "a.xml");
  ASSERT_EQ((*ran)["transfers"].size(), 1u);
  EXPECT_EQ((*ran)["transfers"][0]["status"], stored_state().transfers[0].status);
  EXPECT_EQ(events().size(), 2u);
}

class RoomSyncTick : public RoomSyncFiles {
 protected:
  Result<nlohmann::json> tick() { return room("tavrimeno/files/tick"); }
};

TEST_F(RoomSyncTick, OnlyScheduledOrDueWorkflowsReachTheService) {
  const std::uint64_t now = now_->load();
  struct Case {
    const char* why;
    bool automatic;
    bool paused;
    std::uint32_t interval_minutes;
    const char* transfer_status;  // nullptr: no transfer
    std::uint64_t next_retry_at;
    bool reaches_service;
    int ticks;  // each tick expected to do the same
  };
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
        EXPECT_THAT(fake_.call_lines(), Contains(kCompanies));
      } else {
        EXPECT_THAT(fake_.call_lines(), IsEmpty());
        EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
      }
      fake_.clear_log();
    }
  }
}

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
    fake_.configure_sync([](auto& sync) { sync.companies = tesmora::testing::TavrimenoFake::SyncData().companies; });
    const tavrimeno::Workflow w = save(workflow(), [&](tavrimeno::Workflow& stored) {
      if (!inactive) stored.from_date = "not a date";
    });
    add_transfer(w, "done.xml", ts::kImported);
    const tavrimeno::Transfer pending = add_transfer(w, "later.xml", ts::kRetry, now_->load() + 3600);
    add_transfer(w, "due.xml", ts::kQueued);
    if (inactive) {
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
    EXPECT_EQ(transfers[2]["detail"], tavrimeno::kWaitingDetail);
    EXPECT_THAT(event_bodies(), Contains("Client A: " + std::string(c.refusal.message)));
    EXPECT_THAT(fake_.uploads(), IsEmpty());
  }
}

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
      stored.last_error = "earlier";
      stored.last_run_at = now_->load() - 10;
    });
    add_transfer(w, "due.xml", ts::kQueued);
    fake_.set_answer("GET", "/workspaces/w-7/companies", {.status = c.status, .body = "{}"});
    const std::string before = tesmora::testing::read_file(sync_json_path());

    EXPECT_THAT(tick(), FailsAs(c.error.code, c.error.message));
    EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), before);
    const tavrimeno::Workflow stored = stored_workflow(w.id);
    EXPECT_EQ(stored.last_error, "earlier");
    EXPECT_EQ(stored.last_run_at, now_->load() - 10);
    EXPECT_FALSE(stored.paused);
  }
}

TEST_F(RoomSyncTick, AFailedScheduledRunLeavesOneRecordPerInterval) {
  save(workflow(true, true), [](tavrimeno::Workflow& stored) {
    stored.automatic_import = true;
    stored.automatic_export = true;
  });
  fake_.set_answer("GET", company_path("/invoices/documents"), {.body = R"({"items":[],"total":5001})"});
  const std::string message(terrors::sync_selection_too_many().message);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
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
  EXPECT_THAT(event_bodies(), ElementsAre("Workflow needs attention: needs review. " + message));
}

}  // namespace
}  // namespace tesmora::workspace::testing
