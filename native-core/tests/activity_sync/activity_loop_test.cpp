// The task's start through the dispatcher, its pause, its skipped cycles and
// its end, stepped one wake-up at a time.
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity_sync/activity_fixture.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"

namespace tesmora::workspace::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(ActivitySyncTest, FirstTavrimenoRequestStartsOneTaskAndTheDesktopRoutingNone) {
  {
    // The desktop stage hands "tavrimeno/" paths to the router itself.
    std::unique_lock lock(ws_->connection_lock());
    (void)handle_tavrimeno_action(ws_, root_ / "app", "tavrimeno/state", ws_->connection_locked(lock),
                                  nlohmann::json::object());
  }
  EXPECT_THAT(dispatch("settings/get"), Succeeds());
  EXPECT_EQ(loop_->launched(), 0);

  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) threads.emplace_back([this] { (void)dispatch("tavrimeno/state"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loop_->launched(), 1);
  (void)dispatch("tavrimeno/unknown");
  EXPECT_EQ(loop_->launched(), 1);
}

TEST_F(ActivitySyncTest, FirstCycleComesAfterAPauseAndABusyConnectionLeavesOnlyTheWatch) {
  sign_in();
  add_sync_room();
  loop_->wait_paused();
  EXPECT_THAT(room_->calls(), IsEmpty());
  EXPECT_THAT(fake_.calls(), IsEmpty());

  {
    std::unique_lock busy(ws_->connection_lock());
    loop_->step();
  }
  EXPECT_THAT(room_->calls(), ElementsAre("watch"));
  EXPECT_THAT(fake_.calls(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(sync_json_path()));

  room_->clear();
  loop_->step();
  EXPECT_THAT(room_->calls(),
              ElementsAre("watch", std::string("post room-1 ") + kCompanyId + " 2026", "claim room-1", "load pohoda",
                          "record pohoda [0] ", "load money_s3", "record money_s3 [0] "));
  EXPECT_THAT(fake_.call_lines(), ElementsAre("GET " + company_path("/apps/accounting/pohoda/activity"),
                                              "GET " + company_path("/apps/accounting/money-s3/activity")));
  EXPECT_EQ(tesmora::testing::read_file(sync_json_path()), R"({"workflows":[],"transfers":[]})");
  EXPECT_EQ(loop_->ended(), 0);
}

TEST_F(ActivitySyncTest, DroppedWorkspaceEndsTheTaskAtItsNextWakeUp) {
  (void)dispatch("tavrimeno/state");
  loop_->wait_paused();
  const std::weak_ptr<Workspace> weak = ws_;
  ws_.reset();
  // The sleeping task holds only a weak reference.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(loop_->ended(), 0);
  loop_->step();
  EXPECT_EQ(loop_->ended(), 1);
  EXPECT_THAT(room_->calls(), IsEmpty());
}

TEST_F(ActivitySyncTest, TaskMayDropTheLastReferenceDuringACycle) {
  sign_in();
  add_sync_room();
  const std::weak_ptr<Workspace> weak = ws_;
  // The page's reference goes while a cycle runs; the cycle's own keeps the
  // workspace alive until the cycle ends, on the task's thread.
  room_->on_claim = [this] { ws_.reset(); };
  loop_->step();
  EXPECT_TRUE(weak.expired());
  EXPECT_THAT(room_->calls(), ::testing::Contains("record money_s3 [0] "));
  EXPECT_EQ(loop_->ended(), 0);
  loop_->step();
  EXPECT_EQ(loop_->ended(), 1);
}

TEST_F(ActivitySyncTest, RemovedVexoClearsTheFlagAndEndsTheTask) {
  // A room workspace whose main data folder has no Vexo library state yet:
  // its Vexo counts as installed.
  const auto main_dir = root_ / "main";
  ws_->set_room_scope({main_dir, "vexo"});
  (void)dispatch("tavrimeno/state");
  ASSERT_EQ(loop_->launched(), 1);

  // An unreadable library state: the Vexo is no longer available.
  std::filesystem::create_directories(main_dir / provider_store::kStoreFolder);
  tesmora::testing::write_file(main_dir / provider_store::kStoreFolder / provider_store::kStateFile, "{");
  loop_->step();
  EXPECT_EQ(loop_->ended(), 1);
  EXPECT_THAT(room_->calls(), IsEmpty());

  std::filesystem::remove(main_dir / provider_store::kStoreFolder / provider_store::kStateFile);
  (void)dispatch("tavrimeno/state");
  EXPECT_EQ(loop_->launched(), 2);
}

TEST_F(ActivitySyncTest, ShippedRoomOperationsRunThePassAndEndTheCycleQuietly) {
  ws_ = open_workspace(root_ / "shipped", /*recorded_room=*/false);
  ASSERT_TRUE(ws_);
  sign_in();
  add_sync_room();
  save(workflow(), [](tavrimeno::Workflow& w) { w.automatic_import = true; });
  add_source("a.xml", "<a/>");

  fake_.configure_sync([](auto& sync) {
    sync.activity["pohoda"] = {R"({"id":"a1","updated_at":"t1","status":"imported","document_number":"FV-1"})"};
  });

  loop_->step();
  ASSERT_EQ(fake_.uploads().size(), 1u);
  EXPECT_EQ(fake_.uploads()[0].file_name, "a.xml");
  // The transfer's events reached the room, then the claimed check read
  // both activity feeds into it.
  EXPECT_GT(scalar(ws_->store(), "SELECT count(*) FROM tavrimeno_room_events WHERE connector='money_s3'"), 0);
  EXPECT_EQ(scalar(ws_->store(), "SELECT count(*) FROM tavrimeno_room_events WHERE connector='pohoda'"), 1);
  std::vector<std::string> activity;
  for (const auto& line : fake_.call_lines()) {
    if (line.ends_with("/activity")) activity.push_back(line);
  }
  EXPECT_THAT(activity, ElementsAre("GET /companies/" + std::string(kCompanyId) + "/apps/accounting/pohoda/activity",
                                    "GET /companies/" + std::string(kCompanyId) + "/apps/accounting/money-s3/activity"));
  // The next cycle comes within 30 s of that check: no feed is read.
  fake_.clear_log();
  loop_->step();
  EXPECT_EQ(loop_->ended(), 0);
  EXPECT_EQ(fake_.uploads().size(), 1u);
  for (const auto& line : fake_.call_lines()) EXPECT_EQ(line.find("/activity"), std::string::npos) << line;
}

}  // namespace
}  // namespace tesmora::workspace::testing
