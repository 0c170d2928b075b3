// The main workspace's update and health loops with short periods; the
// connector passes are counted instead of run, and each module check shows
// in that module's `last_checked`.
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "fakes/fake_publisher.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_store/provider_store_bootstrap.hpp"
#include "workspace/vexo_store/store_actions.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::provider_store {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::FakePublisher;
using tesmora::testing::PublisherAnswer;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::TempDir;

// True once `done` holds, within 10 s.
template <class Predicate>
bool eventually(Predicate done) {
  // Returns the outcome instead of failing, so the caller chooses between ASSERT and EXPECT and
  // the failure is reported at its line.
  return tesmora::testing::wait_until(10s, std::move(done));
}

// Runs real loops on threads that the fixture owns. With periods of 60 s just the first update
// cycle falls within a test, and its end is visible as update_passes_ reaching 1; by then the
// module checks of that cycle are done and can be read.
class UpdateLoopsTest : public ::testing::Test {
 protected:
  void SetUp() override { open({.update_period = 60s, .health_period = 60s}); }
  // The order matters: dropping the workspace is what wakes the loops from their sleep, so joining
  // first would wait on threads that ws_ keeps going. The joins must also finish before the
  // fixture's members go, since the callbacks use them through this.
  void TearDown() override {
    ws_.reset();
    join();
  }

  // Can be called again after ws_.reset() and join() to reopen the same directory with other
  // periods. Nothing runs until workspace_start_task, so the connector registered at the end is
  // there for the first cycle, and each cycle adds one to the counter.
  void open(BackgroundLoopSettings settings) {
    settings.update_pass = [this](const std::shared_ptr<Connector>&) { ++update_passes_; };
    settings.health_pass = [this](const std::shared_ptr<Connector>&) { ++health_passes_; };
    WorkspaceOptions options;
    options.interface_module_ca = publisher_.ca_file();
    options.background = std::move(settings);
    // Keeps every thread so that join can wait for it; launched counts the same list.
    options.launcher = [this](BackgroundTask task) {
      std::lock_guard lock(threads_mu_);
      threads_.emplace_back(std::move(task));
    };
    ws_ = *Workspace::open(dir_.path(), std::move(options));
    ws_->register_connector(tesmora::testing::make_test_connector(kPohodaConnector, dir_ / "connectors"));
  }
  // Holds the lock during the joins, so a task must not launch another one at that point: the
  // launcher needs the same mutex.
  void join() {
    std::lock_guard lock(threads_mu_);
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  std::size_t launched() {
    std::lock_guard lock(threads_mu_);
    return threads_.size();
  }

  // A registry with these Vexos installed (`auto_update` as given).
  void install(const std::vector<std::pair<std::string, bool>>& vexos) {
    // Sets a registry but no catalogue. The registry's presence is what switches the update loop
    // from the built-in Tavrimeno module to the installed Vexos.
    ProviderStoreState state;
    state.registry = Registry{"https://store.example/catalog/latest.json",
                              base64_encode(rfc8032_key_2().public_key)};
    for (const auto& [id, auto_update] : vexos) {
      state.installed[id] = Installed{
          .definition = *Definition::deserialize(std::string_view(tesmora::testing::vexo_definition(id).dump())),
          .installed_at = "2026-01-02T03:04:05.678Z",
          .auto_update = auto_update};
    }
    ASSERT_THAT(save_provider_store_state(ws_->provider_store(), state, "seeded", ""), Succeeds());
  }
  void trust_builtin() {
    const nlohmann::json data{{"feed_url", publisher_.feed_url()}, {"public_key", base64_encode(rfc8032_key_2().public_key)}};
    ASSERT_THAT(run_interface_module_action(ws_->tavrimeno_module(), "modules/tavrimeno/configure", data),
                Succeeds());
  }
  // Zero means the module has not been checked yet; the tests rely on this to tell skipped modules
  // from checked ones.
  std::uint64_t vexo_checked(std::string_view id) {
    return run_provider_module_action(ws_->provider_store(), id, "state", nullptr)->at("last_checked");
  }
  std::uint64_t builtin_checked() {
    return run_interface_module_action(ws_->tavrimeno_module(), "modules/tavrimeno/state", nullptr)
        ->at("last_checked");
  }
  // Uses the same fake feed as trust_builtin, so a request made for this module also shows up
  // under the path /tavrimeno/latest.json.
  void trust_pohoda() {
    const nlohmann::json data{{"feed_url", publisher_.feed_url()}, {"public_key", base64_encode(rfc8032_key_2().public_key)}};
    ASSERT_THAT(run_interface_module_action(ws_->pohoda_module(), "modules/pohoda/configure", data), Succeeds());
  }
  std::uint64_t pohoda_checked() {
    return run_interface_module_action(ws_->pohoda_module(), "modules/pohoda/state", nullptr)->at("last_checked");
  }
  // Starts the loops and waits for the end of the first update cycle.
  void run_first_cycle() {
    workspace_start_task(ws_);
    // Waits for exactly 1, so update_passes_ has to be 0 before the loops start. A leftover 1
    // would end the wait at once.
    ASSERT_TRUE(eventually([&] { return update_passes_ == 1; }));
  }

  TempDir dir_;
  FakePublisher publisher_{{.feed_path = "/tavrimeno/latest.json"}};
  std::atomic<int> update_passes_{0};
  std::atomic<int> health_passes_{0};
  std::mutex threads_mu_;
  // A std::thread that is destroyed while joinable ends the process, so each one has to pass
  // through join first.
  std::vector<std::thread> threads_;  // guarded by threads_mu_
  std::shared_ptr<Workspace> ws_;
};

// The second start adds nothing: the two launched tasks are one update loop and one health loop.
TEST_F(UpdateLoopsTest, StartsOnePairOfLoopsPerWorkspace) {
  workspace_start_task(ws_);
  workspace_start_task(ws_);
  EXPECT_EQ(launched(), 2u);
  EXPECT_TRUE(eventually([&] { return update_passes_ == 1; }));
}

// The built-in module is trusted here and would be fetched without a registry, so the empty
// request list shows that the registry turned its check off. a-vexo has no publisher, so its check
// ends in a recorded error without a request.
TEST_F(UpdateLoopsTest, WithARegistryOnlyAutomaticVexosAreChecked) {
  install({{"a-vexo", true}, {"b-vexo", false}});
  trust_builtin();
  run_first_cycle();
  EXPECT_GT(vexo_checked("a-vexo"), 0u);
  // Without a publisher the check records why.
  EXPECT_EQ(run_provider_module_action(ws_->provider_store(), "a-vexo", "state", nullptr)->at("last_error"),
            "Configure a trusted interface publisher first.");
  EXPECT_EQ(vexo_checked("b-vexo"), 0u);
  EXPECT_EQ(builtin_checked(), 0u);
  EXPECT_TRUE(publisher_.requested_paths().empty());
}

TEST_F(UpdateLoopsTest, WithoutARegistryTheBuiltInModuleIsCheckedWhenTrusted) {
  run_first_cycle();
  EXPECT_EQ(builtin_checked(), 0u);
  // An untrusted module is skipped altogether: neither module folder gets a state file, not even
  // one that records an error.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ui-modules-tavrimeno" / "state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ui-modules" / "state.json"));

  ws_.reset();
  join();
  // Reset only after the join, when the old loop can no longer add to it, and before
  // run_first_cycle, which waits for the count to go from 0 to 1.
  update_passes_ = 0;
  open({.update_period = 60s, .health_period = 60s});
  trust_builtin();
  run_first_cycle();
  EXPECT_GT(builtin_checked(), 0u);
  EXPECT_EQ(publisher_.requested_paths(), std::vector<std::string>{"/tavrimeno/latest.json"});
}

// Unlike the built-in Tavrimeno module, this one is checked even though a registry is set. The
// only installed Vexo has automatic updates off, so the single request belongs to the Pohoda
// module.
TEST_F(UpdateLoopsTest, ThePohodaModuleIsCheckedWhenTrustedBesideTheVexos) {
  install({{"a-vexo", false}});
  trust_pohoda();
  run_first_cycle();
  EXPECT_GT(pohoda_checked(), 0u);
  EXPECT_EQ(builtin_checked(), 0u);
  EXPECT_EQ(publisher_.requested_paths(), std::vector<std::string>{"/tavrimeno/latest.json"});
}

TEST_F(UpdateLoopsTest, AVexoRemovedDuringTheCycleIsSkipped) {
  install({{"a-vexo", true}, {"b-vexo", true}});
  // a-vexo's publisher answers slowly, so b-vexo is removed before its turn.
  ASSERT_THAT(run_provider_module_action(ws_->provider_store(), "a-vexo", "configure",
                                         nlohmann::json{{"feed_url", publisher_.feed_url()},
                                                        {"public_key", base64_encode(rfc8032_key_2().public_key)}}),
              Succeeds());
  // The one-second stall keeps the cycle inside a-vexo's check long enough for the removal below.
  // The body is only spaces and no valid feed, yet the check still sets last_checked.
  publisher_.answer(publisher_.feed_path(), PublisherAnswer{.body = std::string(200, ' '), .stall = 1s});
  workspace_start_task(ws_);
  // Once the request has arrived the cycle is known to be under way, so the removal cannot come
  // before the loop has started.
  ASSERT_TRUE(eventually([&] { return !publisher_.requested_paths().empty(); }));
  auto state = *load_provider_store_state(ws_->provider_store());
  state.installed.erase("b-vexo");
  ASSERT_THAT(save_provider_store_state(ws_->provider_store(), state, kReceiptUninstalled, "b-vexo"), Succeeds());
  ASSERT_TRUE(eventually([&] { return update_passes_ == 1; }));
  EXPECT_GT(vexo_checked("a-vexo"), 0u);
  EXPECT_EQ(vexo_checked("b-vexo"), 0u);
}

TEST_F(UpdateLoopsTest, HealthPassesComeOnePeriodLateAndRepeat) {
  ws_.reset();
  join();
  open({.update_period = 60s, .health_period = 300ms});
  const auto started = std::chrono::steady_clock::now();
  run_first_cycle();
  // On a slow machine the first cycle may take so long that a health pass is already due, so the
  // zero is checked only while less than 250 ms of the 300 ms period have passed.
  if (std::chrono::steady_clock::now() - started < 250ms) { EXPECT_EQ(health_passes_.load(), 0); }
  EXPECT_TRUE(eventually([&] { return health_passes_ >= 2; }));
  // The first pass comes after one full period and the second after another, so two passes need at
  // least 2 x 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_EQ(update_passes_.load(), 1);
}

TEST_F(UpdateLoopsTest, LoopsEndOnceTheWorkspaceIsGone) {
  run_first_cycle();
  // A weak pointer observes the workspace without keeping it alive, so the test can see when the
  // loops have let go of it.
  const std::weak_ptr<Workspace> weak = ws_;
  // The cycle drops its reference right after its connector passes.
  ASSERT_TRUE(eventually([&] { return weak.use_count() == 1; }));
  const auto dropped = std::chrono::steady_clock::now();
  // At this point ws_ is the only owner left, so the workspace is destroyed here, on the test's
  // thread. If a loop still held a reference, the next check would fail.
  ws_.reset();
  EXPECT_TRUE(weak.expired());
  join();  // both loops sleep 60 s unless woken
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 10s);
  // Being woken by the workspace's end must not count as a period that has passed: neither loop
  // runs another pass.
  EXPECT_EQ(health_passes_.load(), 0);
  EXPECT_EQ(update_passes_.load(), 1);
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
