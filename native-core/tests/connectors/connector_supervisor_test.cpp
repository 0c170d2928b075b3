// The health pass and the automatic-update pass against the test connector
// program, with "failures" and "retry_at" set relative to an injected now.
#include "workspace/connectors/connector_supervisor.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/installed_connector.hpp"
#include "support/matchers.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_launcher.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_update.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tesmora::testing::write_knobs;

// One fixed time for every health pass here, so that saved retry times can be compared to the
// second.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr const char* kUnstable = "The Pohoda connector stopped several times. Choose Manage to try again.";

// The connector, the update feed and the helpers for state, calls and receipts come from the base
// class.
class ConnectorSupervisorTest : public tesmora::testing::InstalledConnectorTest {
 protected:
  // Runs a single health pass on the calling thread, so its effects can be checked as soon as it
  // returns.
  void supervise() {
    supervise_connector(connector_, [] { return kNow; });
  }

  // How many times the pass ran the program's self-check: one per start.
  std::size_t starts() const {
    const auto seen = calls();
    // Matches the whole entry, so a self-check of another version would not be counted.
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "1.4.2 --self-check"));
  }
};

// A connector that does not run, so every pass finds it not healthy. Starts
// fail at the self-check, which the state records.
TEST_F(ConnectorSupervisorTest, AConnectorThatDoesNotAnswerIsRestartedWithGrowingPauses) {
  struct Case {
    const char* why;
    std::uint32_t failures;
    std::uint64_t retry_at;
    const char* notice;  // "" for none
    // Expected.
    bool restarted;
    std::uint32_t failures_after;
    std::uint64_t retry_at_after;
    const char* receipt;  // "" for none
    const char* notice_after;
  };
  // The pause doubles with each restart, from the failure count before it: 60 s times 2 to that
  // power. Counts of 0, 2 and 4 give 60, 240 and 960 s. A restart is allowed from retry_at itself,
  // not one second earlier. From five failures on there is no further restart, and the unstable
  // notice is written just when no notice is there yet.
  const Case cases[] = {
      {"never started: restart at once, next in 60 s", 0, 0, "", true, 1, kNow + 60, "restart", ""},
      {"one second before retry_at: nothing", 2, kNow + 1, "", false, 2, kNow + 1, "", ""},
      {"at retry_at: the third restart, next in 240 s", 2, kNow, "", true, 3, kNow + 240, "restart", ""},
      {"the fifth restart waits 960 s", 4, kNow - 10, "", true, 5, kNow + 960, "restart", ""},
      {"five failures: the unstable notice, no restart", 5, 0, "", false, 5, 0, "unstable", "connector_unstable"},
      {"the unstable notice is written once", 5, 0, "connector_unstable", false, 5, 0, "", "connector_unstable"},
      {"a failed update's notice stays", 7, 0, "connector_update_failed", false, 7, 0, "",
       "connector_update_failed"},
  };
  // The self-check exits with 1 and gives a code and a text. The restart therefore fails, but it
  // still counts and still sets the next pause.
  write_knobs(data(),
              {{"steps", {{"--self-check", {{"exit", 1}, {"answer", {{"code", "no_pohoda"}, {"error", "No Pohoda."}}}}}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto state = installed_state("1.4.2");
    state.failures = c.failures;
    state.retry_at = c.retry_at;
    if (*c.notice != '\0') state.set_notice(c.notice, "Earlier notice.");
    write_state(state);
    // Cleared after the state is written and before the pass, so that what is checked below comes
    // from the pass alone.
    clear_receipts();
    clear_calls();

    supervise();
    const auto saved = saved_state();
    EXPECT_EQ(starts(), c.restarted ? 1u : 0u);
    EXPECT_EQ(saved.failures, c.failures_after);
    EXPECT_EQ(saved.retry_at, c.retry_at_after);
    if (*c.receipt == '\0') {
      EXPECT_THAT(receipt_actions(), IsEmpty());
    } else {
      EXPECT_THAT(receipt_actions(), ElementsAre(c.receipt));
    }
    // The code and text of the failed step are carried into the saved state. In the cases without
    // a restart both stay empty.
    EXPECT_EQ(saved.last_error_code, c.restarted ? "no_pohoda" : "");
    EXPECT_EQ(saved.last_error, c.restarted ? "No Pohoda." : "");
    if (*c.notice_after == '\0') {
      EXPECT_FALSE(saved.notice.has_value());
    } else {
      ASSERT_TRUE(saved.notice.has_value());
      EXPECT_EQ(saved.notice->code, c.notice_after);
      // A notice that was there before must keep its own text. For the case that already has
      // connector_unstable this is what shows that it was not written again, since the code would
      // be the same.
      EXPECT_EQ(saved.notice->message, *c.notice == '\0' ? kUnstable : "Earlier notice.");
    }
  }
}

TEST_F(ConnectorSupervisorTest, ASuccessfulRestartClearsTheLastStartError) {
  auto state = installed_state("1.4.2");
  state.last_error = "No Pohoda.";
  state.last_error_code = "no_pohoda";
  write_state(state);
  supervise();
  const auto saved = saved_state();
  // A restart raises the count even when it succeeds. The count goes back to 0 in a later pass,
  // once the connector has stayed healthy for long enough.
  EXPECT_EQ(saved.failures, 1u);
  EXPECT_EQ(saved.last_error, "");
  EXPECT_EQ(saved.last_error_code, "");
  EXPECT_THAT(receipt_actions(), ElementsAre("restart"));
  // The receipt alone would not prove a start, so the test also waits for the restarted program to
  // appear with its version.
  EXPECT_EQ(tesmora::testing::wait_for_instance(data(), 2000).value("version", ""), "1.4.2");
}

// A running connector answers its health request.
TEST_F(ConnectorSupervisorTest, AHealthyConnectorIsClearedOnlyWellAfterItsLastRetry) {
  struct Case {
    const char* why;
    std::uint32_t failures;
    std::uint64_t retry_at;
    std::uint32_t failures_after;
    const char* receipt;
  };
  // The limit is strict: 600 s after retry_at keeps the count at 3, 601 s clears it to 0. With
  // five failures the time no longer matters: retry_at is 0, long past, and the count still stays
  // at 5.
  const Case cases[] = {
      {"clear stays clear", 0, 0, 0, ""},
      {"600 s after retry_at is not yet stable", 3, kNow - 600, 3, ""},
      {"601 s after retry_at is stable", 3, kNow - 601, 0, "stable"},
      {"unstable is never cleared by health", 5, 0, 5, ""},
  };
  write_state(installed_state("1.4.2"));
  // One running program serves all the cases; between them just the saved state is replaced.
  start("1.4.2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto state = installed_state("1.4.2");
    state.failures = c.failures;
    state.retry_at = c.retry_at;
    write_state(state);
    clear_receipts();
    clear_calls();

    supervise();
    const auto saved = saved_state();
    EXPECT_EQ(saved.failures, c.failures_after);
    // Clearing the count leaves retry_at as it was, also in the case that becomes stable.
    EXPECT_EQ(saved.retry_at, c.retry_at);
    EXPECT_EQ(starts(), 0u);
    // Health is asked for in each case, even when there is no failure to clear.
    EXPECT_THAT(calls(), ::testing::Contains("1.4.2 GET health"));
    if (*c.receipt == '\0') {
      EXPECT_THAT(receipt_actions(), IsEmpty());
    } else {
      EXPECT_THAT(receipt_actions(), ElementsAre(c.receipt));
    }
  }
}

TEST_F(ConnectorSupervisorTest, AConnectorThatIsNotInstalledOrDoesNotVerifyIsLeftAlone) {
  auto not_installed = installed_state("1.4.2");
  not_installed.installed = false;
  auto foreign = installed_state("1.4.2");
  // The same connector and version, but signed with another key, so the signature is the reason
  // why this release is not accepted.
  const auto other = tesmora::testing::build_test_connector_release(kPohodaConnector, "1.4.2",
                                                                    tesmora::testing::rfc8032_key_2());
  foreign.active = *SignedEnvelope::deserialize(other.envelope.dump());
  for (const auto* state : {&not_installed, &foreign}) {
    write_state(*state);
    // The text of the file is compared and not its parsed fields, so a rewrite that changes the
    // text in any way would show.
    const auto before = state_text();
    supervise();
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(state_text(), before);
    EXPECT_THAT(receipt_actions(), IsEmpty());
  }
}

TEST_F(ConnectorSupervisorTest, ChangedPermissionsStopTheProgramInsteadOfSupervisingIt) {
  auto state = installed_state("1.4.2");
  // The state now records a permission list that differs from the one it was created with, while
  // the program and its version stay the same.
  state.permissions = {"run-at-sign-in"};
  write_state(state);
  const long pid = start("1.4.2");
  ASSERT_GT(pid, 0);
  const auto before = state_text();
  // Cleared after the start, so the calls made by starting the program do not count as the pass's
  // own.
  clear_calls();
  supervise();
  EXPECT_TRUE(tesmora::testing::process_gone(pid));
  // Besides ending the process, the pass has the program's startup entry turned off, so the
  // program would not come back at the next sign-in.
  EXPECT_EQ(tesmora::testing::read_file(data() / "startup-entry"), "off");
  EXPECT_EQ(starts(), 0u);
  // The stop leaves no trace in the saved state: no failure is counted and no retry time is set.
  EXPECT_EQ(state_text(), before);
}

// A launcher for a platform where connector programs cannot run.
class UnsupportedLauncher : public ConnectorLauncher {
 public:
  bool supported() const override { return false; }
  Result<nlohmann::json> run_step(const fs::path&, const fs::path&, const std::vector<std::string>&,
                                  std::chrono::seconds) override {
    // ADD_FAILURE records the failure but does not leave the function, so an error is still
    // returned to the caller.
    ADD_FAILURE() << "a step ran on an unsupported platform";
    return fail("connector_start_failed", "unexpected");
  }
  Result<void> start_background(const fs::path&, const fs::path&) override {
    ADD_FAILURE() << "the program started on an unsupported platform";
    return fail("connector_start_failed", "unexpected");
  }
  ConnectorProcessesEnded end_processes(const fs::path&, std::chrono::milliseconds,
                                        std::chrono::milliseconds) override {
    return {};  // nothing can have run
  }
};

TEST_F(ConnectorSupervisorTest, NothingRunsWhereConnectorsAreNotSupported) {
  const tesmora::testing::TempDir other;
  auto handle = tesmora::testing::make_test_connector(kPohodaConnector, other.path(),
                                                      std::make_shared<UnsupportedLauncher>());
  // The policy, an installed state and a newer release on offer are all in place, so both passes
  // would have work to do. The launcher's answer that it is not supported is what holds them back.
  ASSERT_THAT(handle->apply_policy(feed_.policy_text()), Succeeds());
  auto state = installed_state("1.4.2");
  tesmora::testing::write_file(handle->path("state.json"), state.serialize());
  feed_.offer("1.5.0");

  supervise_connector(handle, [] { return kNow; });
  auto_update_connector(handle);
  // The two passes above end silently. A check that was asked for must instead fail with a reason
  // that can be shown to the user, even when forced.
  const auto checked = check_connector_update(handle, /*force=*/true);
  ASSERT_THAT(checked, FailsWith("connector_windows_only"));
  EXPECT_EQ(checked.error().message,
            "The Pohoda connector runs on Windows, in the account where Pohoda runs. Install Tesmora there.");
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
  EXPECT_EQ(tesmora::testing::read_file(handle->path("state.json")), state.serialize());
}

TEST_F(ConnectorSupervisorTest, AHeldOperationLockSkipsTheHealthPassButDelaysTheUpdatePass) {
  auto state = installed_state("1.4.2");
  write_state(state);
  feed_.offer("1.4.2");
  // The lock is held by this thread, which also runs the health pass below. The pass has to give
  // up at once, since waiting here would never end.
  std::unique_lock held(connector_->operation_lock());

  supervise();
  EXPECT_THAT(calls(), IsEmpty());

  // The update pass waits for the lock, so it needs a thread of its own; called directly it would
  // block the test before the unlock.
  auto update = std::async(std::launch::async, [this] { auto_update_connector(connector_); });
  EXPECT_EQ(update.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // No request has gone out yet, so the lock is taken before the feed is asked and not just before
  // an install.
  EXPECT_THAT(feed_.requested_paths(), IsEmpty());
  held.unlock();
  // Waits for the pass to finish and rethrows an exception from it, so the checks below see its
  // final result.
  update.get();
  // The offered version is the installed one, so the pass ends after reading the feed: one
  // request, nothing downloaded, and a receipt that says checked.
  EXPECT_THAT(feed_.requested_paths(), ElementsAre("/pohoda/latest.json"));
  EXPECT_THAT(receipt_actions(), ElementsAre("checked"));
}

}  // namespace
}  // namespace tesmora::workspace
