// A workspace whose service connection talks to the Tavrimeno fake, with the
// background sync task under the test's hand: its threads come from a
// launcher the test joins, its pause waits for the test to step the next
// cycle, its clock is the test's, and the room operations it calls are
// recorded (and answered as the test says) by a double.
// The fake is declared first so the workspace goes away before it stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/sync_account.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow_check.hpp"
#include "workspace/activity_sync/activity_sync.hpp"
#include "workspace/activity_sync/room_activity.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {

using namespace std::chrono_literals;

inline constexpr const char* kCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;
inline constexpr const char* kRoomId = "room-1";

// Runs the task's threads and lets its cycles through one at a time.
class LoopControl {
 public:
  ~LoopControl() { finish(); }

  void launch(BackgroundTask task) {
    std::lock_guard lock(mu_);
    ++launched_;
    threads_.emplace_back([this, task = std::move(task)]() mutable {
      task();
      std::lock_guard done(mu_);
      ++ended_;
      changed_.notify_all();
    });
  }

  // The task's pause: waits until the test steps it (or finishes).
  void pause() {
    std::unique_lock lock(mu_);
    ++pauses_;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ > 0 || finished_; });
    if (released_ > 0) --released_;
    --waiting_;
  }

  // Lets one paused task run one wake-up and waits until it pauses again or
  // ends.
  void step() {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, 20s, [this] { return waiting_ > 0; })) throw std::runtime_error("no task paused");
    const int pauses = pauses_;
    const int ended = ended_;
    ++released_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, 20s, [&] { return pauses_ > pauses || ended_ > ended; })) {
      throw std::runtime_error("the cycle did not end");
    }
  }

  // Waits until some task is in its pause.
  void wait_paused() {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, 20s, [this] { return waiting_ > 0; })) throw std::runtime_error("no task paused");
  }

  int launched() {
    std::lock_guard lock(mu_);
    return launched_;
  }
  int ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // Lets every pause return at once and joins every task thread. Drop the
  // workspace first, or the tasks keep cycling until it goes.
  void finish() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      finished_ = true;
      changed_.notify_all();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  int launched_ = 0;
  int ended_ = 0;
  int pauses_ = 0;
  int waiting_ = 0;
  int released_ = 0;
  bool finished_ = false;
};

// Records every call of the task outside the sync engine, in order, and
// keeps activity cursors as the room would.
class RecordingRoom : public RoomActivity {
 public:
  Result<void> run_pohoda_watch_checks(Workspace&) override {
    note("watch");
    return {};
  }
  Result<void> post_transfer_events(Workspace&, std::string_view room_id, const tavrimeno::SyncState& state,
                                    std::string_view company_id, std::uint32_t year) override {
    std::lock_guard lock(mu_);
    calls_.push_back("post " + std::string(room_id) + " " + std::string(company_id) + " " + std::to_string(year));
    posted_ = state;
    return post_answer;
  }
  Result<bool> claim_activity_check(Workspace&, std::string_view room_id) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      calls_.push_back("claim " + std::string(room_id));
      hook = on_claim;
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    return claim_answer;
  }
  Result<std::string> load_activity_cursor(Workspace&, std::string_view, std::string_view connector) override {
    std::lock_guard lock(mu_);
    calls_.push_back("load " + std::string(connector));
    if (failing_loads.contains(std::string(connector))) return fail("storage_error", "load failed");
    return cursors[std::string(connector)];
  }
  Result<void> record_connector_activity(Workspace&, const nlohmann::json& items, std::string_view, std::string_view connector,
                                         std::string_view next) override {
    std::lock_guard lock(mu_);
    calls_.push_back("record " + std::string(connector) + " [" + std::to_string(items.size()) + "] " +
                     std::string(next));
    if (failing_records.contains(std::string(connector))) {
      return fail("activity_unavailable", "The accounting activity record is incomplete.");
    }
    cursors[std::string(connector)] = std::string(next);
    return {};
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  std::optional<tavrimeno::SyncState> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

  // Set by the test before the task runs (or while it pauses).
  Result<bool> claim_answer = true;
  Result<void> post_answer = {};
  std::function<void()> on_claim;
  std::map<std::string, std::string> cursors;
  std::set<std::string> failing_loads;
  std::set<std::string> failing_records;

 private:
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<tavrimeno::SyncState> posted_;
};

class ActivitySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.path());
    ws_ = open_workspace(root_ / "ws");
    ASSERT_TRUE(ws_);
    std::filesystem::create_directory(root_ / "in");
    std::filesystem::create_directory(root_ / "out");
  }

  void TearDown() override {
    ws_.reset();
    loop_->finish();
  }

  // `recorded_room` false: the room's real operations instead of the double.
  std::shared_ptr<Workspace> open_workspace(const std::filesystem::path& folder, bool recorded_room = true) {
    WorkspaceOptions options;
    options.credentials = std::make_shared<tesmora::testing::MemoryCredentialStore>();
    options.service = tavrimeno::ServiceSettings{
        .sandbox_base = fake_.base("sandbox"),
        .production_base = fake_.base("production"),
        .sandbox_app_base = "https://sandbox.app.test",
        .production_app_base = "https://production.app.test",
        .extra_ca_file = fake_.ca_file(),
        // No test here waits for a time-out to run out, and an upload that
        // timed out is never sent again by itself: a loaded machine gets all
        // the time it needs for the fake's answers.
        .connect_timeout = 120000ms,
        .total_timeout = 120000ms,
    };
    options.launcher = [loop = loop_](BackgroundTask task) { loop->launch(std::move(task)); };
    options.activity_sync.pause = [loop = loop_] { loop->pause(); };
    options.activity_sync.clock = [now = now_] { return now->load(); };
    if (recorded_room) options.activity_sync.room = room_;
    auto opened = Workspace::open(folder, std::move(options));
    EXPECT_THAT(opened, Succeeds());
    return opened ? *opened : nullptr;
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  // Signs the workspace's connection in through the SMS step (this starts
  // the task, which then waits in its first pause) and clears the fake's log.
  void sign_in() {
    auto started = dispatch("tavrimeno/sign-in", nlohmann::json{{"environment", "sandbox"},
                                                                {"email", "ana@example.cz"},
                                                                {"password", "correct horse"}});
    ASSERT_THAT(started, Succeeds());
    ASSERT_THAT(dispatch("tavrimeno/mfa", nlohmann::json{{"code", "123456"}}), Succeeds());
    fake_.clear_log();
  }

  // The sync room's rows, bound to the signed-in account, the fake's
  // company and 2026.
  void add_sync_room() {
    const std::string scope = tavrimeno::account_scope_key(account());
    exec(ws_->store(), std::string("INSERT INTO spaces VALUES('space-1','S');"
                                   "INSERT INTO rooms VALUES('") +
                           kRoomId + "','space-1','R','2026-01-01');INSERT INTO tavrimeno_rooms VALUES('" + kRoomId +
                           "','" + scope + "','" + kCompanyId + "',2026,'off')");
  }

  static tavrimeno::AccountContext account() { return {tavrimeno::Environment::sandbox, "w-7", "u-1"}; }

  // Runs `body` with the workspace's connection locked and the account's
  // store open, as a cycle holds them.
  template <class Body>
  auto with_store(Body body) {
    std::unique_lock lock(ws_->connection_lock());
    auto store = tavrimeno::open_sync_store(ws_->data_dir(), account());
    if (!store) throw std::runtime_error("store did not open");
    return body(*store, ws_->connection_locked(lock));
  }

  // One cycle as the loop runs it, with the connection locked.
  Result<void> cycle() {
    std::unique_lock lock(ws_->connection_lock());
    return run_background_cycle(*ws_, ws_->connection_locked(lock));
  }

  // A valid workflow of the fake's company: imports from in/ with the
  // importer the fake has ready, exports (xml) into out/.
  tavrimeno::Workflow workflow(bool imports = true, bool exports = false) const {
    tavrimeno::Workflow w;
    w.name = "Client A";
    w.company_id = kCompanyId;
    w.accounting_year = 2026;
    w.import_enabled = imports;
    w.export_enabled = exports;
    w.import_folder = (root_ / "in").string();
    w.export_folder = (root_ / "out").string();
    w.importer = "money-s3-xml";
    w.export_formats = {"xml"};
    w.arrival_status = "draft";
    w.from_date = "2026-01-01";
    w.interval_minutes = 5;
    return w;
  }

  // Saves `w` through the service checks, then applies `change` to the
  // stored copy and saves again; answers the stored workflow. The fake's log
  // is cleared afterwards.
  tavrimeno::Workflow save(const tavrimeno::Workflow& w,
                           const std::function<void(tavrimeno::Workflow&)>& change = nullptr) {
    return with_store([&](tavrimeno::SyncStore& store, tavrimeno::TavrimenoConnection& connection) {
      auto state = tavrimeno::save_workflow(w, store, connection);
      EXPECT_THAT(state, Succeeds());
      if (!state) return tavrimeno::Workflow{};
      tavrimeno::Workflow& stored = store.state.workflows.back();
      if (change) change(stored);
      EXPECT_THAT(tavrimeno::save_sync_store(store), Succeeds());
      fake_.clear_log();
      return stored;
    });
  }

  // An empty sync store.
  void clear_store() {
    with_store([](tavrimeno::SyncStore& store, auto&) {
      store.state = {};
      EXPECT_THAT(tavrimeno::save_sync_store(store), Succeeds());
    });
  }

  // A transfer of `w` appended to the store with `status` and `next_retry_at`
  // (an import with a stored payload); answers it. The fake's log is cleared
  // afterwards.
  tavrimeno::Transfer add_transfer(const tavrimeno::Workflow& w, const std::string& name, std::string_view status,
                                   std::uint64_t next_retry_at = 0) {
    tavrimeno::Transfer t = tavrimeno::new_transfer(w, "import", name, w.importer, "fp-" + name);
    t.status = std::string(status);
    t.next_retry_at = next_retry_at;
    with_store([&](tavrimeno::SyncStore& store, auto&) {
      tesmora::testing::write_file(*tavrimeno::payload_path(store, t.id), "<" + name + "/>");
      store.state.transfers.push_back(t);
      EXPECT_THAT(tavrimeno::save_sync_store(store), Succeeds());
    });
    fake_.clear_log();
    return t;
  }

  // A source file in in/ that changed a minute ago (so the scan offers it).
  void add_source(const std::string& name, const std::string& content) {
    const auto path = root_ / "in" / name;
    tesmora::testing::write_file(path, content);
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  }

  std::filesystem::path sync_json_path() const {
    return ws_->data_dir() / "tavrimeno" / tavrimeno::account_scope_key(account()) / "sync.json";
  }
  tavrimeno::SyncState stored_state() const {
    auto state = tavrimeno::read_sync_state(tesmora::testing::read_file(sync_json_path()));
    if (!state) throw std::runtime_error("sync.json unreadable");
    return std::move(*state);
  }

  static std::string company_path(const std::string& rest) { return std::string("/companies/") + kCompanyId + rest; }

  tesmora::testing::TavrimenoFake fake_;
  tesmora::testing::TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<LoopControl> loop_ = std::make_shared<LoopControl>();
  std::shared_ptr<RecordingRoom> room_ = std::make_shared<RecordingRoom>();
  std::shared_ptr<std::atomic<std::uint64_t>> now_ = std::make_shared<std::atomic<std::uint64_t>>(unix_now());
  std::shared_ptr<Workspace> ws_;
};

}  // namespace tesmora::workspace::testing
