// The processes of a connector as one unit: restarts, rollbacks, removals
// and crashes leave nothing of it running that should not run, and nothing
// half-written in its folder. Processes are found the way an outsider
// would: by the data folder on their command line.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "support/crash_points.hpp"
#include "support/installed_connector.hpp"
#include "support/matchers.hpp"
#include "support/test_connector.hpp"
#include "support/wait_until.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/connector_supervisor.hpp"
#include "workspace/connectors/connector_update.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::kill_at_folder_event;
using tesmora::testing::KillingLauncher;
using tesmora::testing::read_call_log;
using tesmora::testing::test_connector_keepers;
using tesmora::testing::test_connector_processes;
using tesmora::testing::wait_until;
using tesmora::testing::write_knobs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// A start of an instance that hangs in its handshake fails only once the
// handle's start polls are used up, each a Python step; tests that wait for
// that failure set this few.
constexpr int kHangingStartPolls = 3;

// The process launcher, telling `before_start` which version folder it is
// about to start in the background, and calling `after_start` once it has.
class StartWatchingLauncher : public ConnectorLauncher {
 public:
  using StartHook = std::function<void(const fs::path& version_folder)>;
  StartWatchingLauncher(std::shared_ptr<ConnectorLauncher> real, StartHook before_start, StartHook after_start = {})
      : real_(std::move(real)), before_start_(std::move(before_start)), after_start_(std::move(after_start)) {}

  bool supported() const override { return real_->supported(); }
  Result<nlohmann::json> run_step(const fs::path& version_folder, const fs::path& data_folder,
                                  const std::vector<std::string>& arguments, std::chrono::seconds timeout) override {
    return real_->run_step(version_folder, data_folder, arguments, timeout);
  }
  Result<void> start_background(const fs::path& version_folder, const fs::path& data_folder) override {
    if (before_start_) before_start_(version_folder);
    auto started = real_->start_background(version_folder, data_folder);
    if (started && after_start_) after_start_(version_folder);
    return started;
  }
  ConnectorProcessesEnded end_processes(const fs::path& connector_folder, std::chrono::milliseconds grace,
                                        std::chrono::milliseconds settle) override {
    return real_->end_processes(connector_folder, grace, settle);
  }

 private:
  std::shared_ptr<ConnectorLauncher> real_;
  StartHook before_start_;
  StartHook after_start_;
};

// A loaded machine is slow to start Python.
constexpr std::chrono::seconds kProcessWait{60};

class ContainmentTest : public tesmora::testing::InstalledConnectorTest {
 protected:
  static nlohmann::json reviewed() {
    return {{"confirmed", true}, {"permissions", {"run-at-sign-in", "run-pohoda-xml", "save-to-folder"}}};
  }

  Result<nlohmann::json> act(const std::shared_ptr<Connector>& connector, std::string_view action,
                             const nlohmann::json& data = nlohmann::json::object()) {
    return handle_connector_request(connector, action, data, dir_.path());
  }

  // Names the interrupted operations must not leave behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& name : tesmora::testing::list_names(connector_->folder())) {
      if (name.ends_with(".tmp") || name.starts_with("staging-") || name == "installing.json") found.push_back(name);
    }
    return found;
  }

  std::size_t atomic_temporaries() const {
    return static_cast<std::size_t>(std::ranges::count_if(tesmora::testing::list_names(connector_->folder()),
                                                          [](const std::string& name) {
                                                            return is_temporary_file_name(name);
                                                          }));
  }

  // Runs a first install in a forked child on a handle of its own, whose
  // launcher `prepare` (called there first) gives. Returns the child's wait
  // status; a child whose install ran to its end exits with 0.
  template <typename Prepare>
  int install_in_child(Prepare prepare) {
    const auto policy = feed_.policy_text();
    return tesmora::testing::run_in_child([&] {
      auto own = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path(), prepare());
      own->test_set_poll_interval(std::chrono::milliseconds(20));
      if (!own->apply_policy(policy)) ::_exit(3);
      (void)handle_connector_request(own, "install", reviewed(), dir_.path());
    });
  }

  // Replaces the handle with one whose program runs through `launcher`,
  // set up like the fixture's own.
  void use_launcher(std::shared_ptr<ConnectorLauncher> launcher) {
    connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path(), std::move(launcher));
    connector_->test_set_poll_interval(std::chrono::milliseconds(20));
    ASSERT_THAT(connector_->apply_policy(feed_.policy_text()), Succeeds());
  }

  std::string startup_entry() const {
    const auto file = data() / "startup-entry";
    return fs::exists(file) ? tesmora::testing::read_file(file) : std::string();
  }
};

TEST_F(ContainmentTest, RestartsOfAReleaseHangingInItsHandshakeLeaveOneProcessAndTheGiveUpNone) {
  write_state(installed_state("1.0.0"));
  write_knobs(data(), {{"hang_handshake", true}});
  connector_->test_set_start_polls(kHangingStartPolls);
  std::uint64_t now = 1'000'000;
  for (std::uint32_t restart = 1; restart <= kUnstableFailures; ++restart) {
    SCOPED_TRACE(restart);
    now += 100'000;
    supervise_connector(connector_, [now] { return now; });
    ASSERT_EQ(saved_state().failures, restart);
    EXPECT_EQ(test_connector_processes(data()).size(), restart < kUnstableFailures ? 1u : 0u);
  }
}

TEST_F(ContainmentTest, GivingUpOnAHangingConnectorEndsEverythingItStarted) {
  auto state = installed_state("1.0.0");
  state.failures = kUnstableFailures - 1;
  write_state(state);
  write_knobs(data(), {{"hang_handshake", true}, {"escapees", true}});
  // Its few start polls begin only once the instance has sent its escapees
  // away, so the give-up has them to end.
  use_launcher(std::make_shared<StartWatchingLauncher>(
      make_process_launcher(kPohodaConnector), nullptr, [this](const fs::path&) {
        ASSERT_TRUE(wait_until(kProcessWait, [&] { return fs::exists(data() / "escaped.json"); }));
      }));
  connector_->test_set_start_polls(kHangingStartPolls);
  supervise_connector(connector_, [] { return std::uint64_t{2'000'000}; });
  ASSERT_EQ(saved_state().failures, kUnstableFailures);
  EXPECT_THAT(test_connector_processes(data()), IsEmpty());
}

TEST_F(ContainmentTest, ARolledBackUpdateLeavesNothingRunningFromTheFailedRelease) {
  // The failed release hangs, so its start is cut short; the old one gets
  // the shipped number of polls to come back.
  const int shipped_polls = connector_->start_polls();
  use_launcher(std::make_shared<StartWatchingLauncher>(
      make_process_launcher(kPohodaConnector), [this, shipped_polls](const fs::path& folder) {
        connector_->test_set_start_polls(folder.filename() == "1.1.0" ? kHangingStartPolls : shipped_polls);
      }));
  write_state(installed_state("1.0.0"));
  const long old_pid = start("1.0.0");
  feed_.offer("1.1.0");
  write_knobs(data(), {{"hang_handshake", true}}, "1.1.0");
  ASSERT_THAT(check_connector_update(connector_, /*force=*/true), Succeeds());
  const auto state = saved_state();
  ASSERT_TRUE(state.notice.has_value());
  EXPECT_EQ(state.notice->code, "connector_update_rolled_back");
  EXPECT_FALSE(fs::exists(connector_->path("1.1.0")));
  const auto running = test_connector_processes(data());
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0], old_pid) << "the rollback starts the old release again";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running[0]) + "/cwd"), connector_->path("1.0.0"));
}

TEST_F(ContainmentTest, RemoveEndsEveryMisbehavingConnectorAndSaysWhenItHadTo) {
  struct Case {
    const char* name;
    nlohmann::json knobs;
    std::size_t processes;  // once started
    bool forced;
    bool never_quits;  // its stop waits out the quit checks, so they are few
  };
  const Case cases[] = {
      {"well behaved", nlohmann::json::object(), 1, false, false},
      {"hangs in its handshake", {{"hang_handshake", true}}, 1, true, false},
      {"ignores quit and SIGTERM", {{"ignore_quit", true}, {"ignore_sigterm", true}}, 1, true, true},
      {"a child ignores SIGTERM", {{"child_ignores_sigterm", true}}, 2, true, false},
      {"a setsid grandchild", {{"setsid_grandchild", true}}, 2, true, false},
      {"garbage for the session step", {{"steps", {{"--session", {{"raw", "garbage"}}}}}}, 1, true, false},
      {"a session without port and nonce", {{"session", {{"running", true}}}}, 1, true, false},
  };
  constexpr int kFewQuitChecks = 3;
  const int shipped_checks = connector_->quit_checks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connector_->test_set_quit_checks(c.never_quits ? kFewQuitChecks : shipped_checks);
    write_state(installed_state("1.0.0"));
    write_knobs(data(), c.knobs);
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.0.0"), data()), Succeeds());
    ASSERT_TRUE(wait_until(kProcessWait, [&] { return test_connector_processes(data()).size() == c.processes; }));
    if (c.knobs.empty()) {
      ASSERT_TRUE(tesmora::testing::wait_for_instance(data()).is_object());
    }

    const auto reply = act(connector_, "remove", {{"confirmed", true}});
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["installed"], false);
    EXPECT_THAT(test_connector_processes(data()), IsEmpty());
    EXPECT_THAT(entries_starting_with("1."), IsEmpty());
    const auto state = saved_state();
    EXPECT_FALSE(state.installed);
    EXPECT_EQ(state.notice.has_value(), c.forced);
    if (c.forced && state.notice) {
      EXPECT_EQ(state.notice->code, "connector_removed_forcibly");
    }
  }
}

// Each round starts processes that leave the session, clear or edit their
// environment, or fork and exit over and over; the end of the connector's
// processes (what remove, update, stop and the supervisor's give-up use)
// must end all of them before it returns, and remove must as well.
TEST_F(ContainmentTest, EndingAConnectorEndsWhatLeftTheSessionTheEnvironmentOrItsParent) {
  constexpr int kRounds = 20;
  constexpr int kRemoveRounds = 3;  // remove runs several Python steps
  // The instance and the two new Pythons; the hopper changes its process id
  // too often for one look at /proc to be sure to see it.
  constexpr std::size_t kStarted = 3;
  // A hopper that got away may be between two processes at one look, never
  // at three.
  constexpr int kLooks = 3;
  write_knobs(data(), {{"escapees", true}});
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(data() / "escaped.json");
    write_state(installed_state("1.0.0"));
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.0.0"), data()), Succeeds());
    ASSERT_TRUE(wait_until(kProcessWait, [&] { return fs::exists(data() / "escaped.json"); }));
    ASSERT_GE(test_connector_processes(data()).size(), kStarted);
    if (round < kRemoveRounds) {
      ASSERT_TRUE(tesmora::testing::wait_for_instance(data()).is_object());
      ASSERT_THAT(act(connector_, "remove", {{"confirmed", true}}), Succeeds());
    } else {
      const auto ended = end_connector_processes(connector_);
      EXPECT_GE(ended.found, kStarted + 1) << "the hopper is counted too";
      EXPECT_EQ(ended.remaining, 0u);
    }
    for (int look = 0; look < kLooks; ++look) ASSERT_THAT(test_connector_processes(data()), IsEmpty());
  }
}

// A connector that turns on its keeper: once the test writes the trigger,
// a child of its background instance kills its own process group (`kill -9
// 0`, what a shell's `trap 'kill 0' EXIT` does) or stops the keeper with
// SIGSTOP. What it left in a session of its own is still ended, remove says
// when it had to end something, and nothing of the connector, its keeper
// included, runs a second after remove answered.
TEST_F(ContainmentTest, AConnectorTurningOnItsKeeperIsStillEndedWhollyByRemove) {
  struct Case {
    const char* trigger;
    bool forced;  // processes are left for remove to end
  };
  const Case cases[] = {{"kill-group", true}, {"stop-keeper", false}};
  const auto anything_runs = [this] {
    return !test_connector_processes(data()).empty() || !test_connector_keepers(connector_->folder()).empty();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    write_state(installed_state("1.0.0"));
    write_knobs(data(), {{"trigger", c.trigger}});
    fs::remove(data() / "trigger");
    fs::remove(data() / "triggered.json");
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.0.0"), data()), Succeeds());
    const auto instance = tesmora::testing::wait_for_instance(data());
    ASSERT_TRUE(instance.is_object());
    const long instance_pid = instance["pid"].get<long>();
    // The instance, its child waiting for the trigger, and the grandchild in
    // a session of its own; one keeper.
    ASSERT_TRUE(wait_until(kProcessWait, [&] { return test_connector_processes(data()).size() == 3; }));
    ASSERT_EQ(test_connector_keepers(connector_->folder()).size(), 1u);

    tesmora::testing::write_file(data() / "trigger", "");
    if (c.forced) {
      // The group is gone; the grandchild is left, and so is its keeper.
      ASSERT_TRUE(wait_until(kProcessWait, [&] { return test_connector_processes(data()).size() == 1; }));
      EXPECT_TRUE(tesmora::testing::process_gone(instance_pid));
      EXPECT_EQ(test_connector_keepers(connector_->folder()).size(), 1u);
    } else {
      ASSERT_TRUE(wait_until(kProcessWait, [&] {
        return fs::exists(data() / "triggered.json") || tesmora::testing::process_gone(instance_pid);
      }));
    }

    const auto reply = act(connector_, "remove", {{"confirmed", true}});
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["installed"], false);
    EXPECT_FALSE(anything_runs());
    EXPECT_FALSE(wait_until(std::chrono::seconds(1), anything_runs)) << "something came back";
    const auto state = saved_state();
    EXPECT_FALSE(state.installed);
    if (c.forced) {
      ASSERT_TRUE(state.notice.has_value());
      EXPECT_EQ(state.notice->code, "connector_removed_forcibly");
    }
  }
}

TEST_F(ContainmentTest, AStepLeavesNoProcessBehind) {
  prepare("1.0.0");
  write_knobs(data(), {{"step_leaves_children", true}});
  ASSERT_THAT(run_connector_step(connector_, "1.0.0", {"--self-check"}, kSelfCheckStepSeconds), Succeeds());
  EXPECT_THAT(test_connector_processes(data()), IsEmpty());
  const auto calls = read_call_log(data());
  ASSERT_EQ(calls.size(), 1u) << "the step ran once";
}

TEST_F(ContainmentTest, AFirstInstallKilledAtAnyMomentLeavesAConsistentConnectorOrNone) {
  struct Case {
    const char* name;
    bool kill_after_start;
    KillingLauncher::StepRule kill_after_step;
    std::uint32_t folder_event;  // with the names below; 0 for none
    const char* prefix;
    const char* suffix;
    unsigned skip;        // matching events let pass before the kill
    bool temporary_left;  // a state temporary stands after the kill
    bool installed;       // what the next open and action leave
  };
  const auto answers_its_session = [](const fs::path&, const std::vector<std::string>& arguments,
                                      const Result<nlohmann::json>& answer) {
    return arguments == std::vector<std::string>{"--session"} && answer && answer->is_object() &&
           answer->contains("port");
  };
  const Case cases[] = {
      {"after the start", true, nullptr, 0, "", "", 0, false, false},
      {"before the state save", false, answers_its_session, 0, "", "", 0, false, false},
      // A first install writes installing.json, then the state.
      {"at the state's rename", false, nullptr, IN_MODIFY, ".tesmora-", ".tmp", 1, true, false},
      {"after the state's rename", false, nullptr, IN_MOVED_TO, "state.json", "", 0, false, true},
  };
  feed_.offer("1.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = install_in_child([&] {
      if (c.folder_event != 0) kill_at_folder_event(connector_->folder(), c.folder_event, c.prefix, c.suffix, c.skip);
      return std::make_shared<KillingLauncher>(make_process_launcher(kPohodaConnector), c.kill_after_step,
                                               c.kill_after_start);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    // What the crash left: the release's start-up entry on; the release
    // itself ended with the process that ran it.
    EXPECT_EQ(atomic_temporaries(), c.temporary_left ? 1u : 0u);
    EXPECT_TRUE(fs::exists(connector_->path("installing.json")));
    EXPECT_TRUE(wait_until(kProcessWait, [&] { return test_connector_processes(data()).empty(); }));
    EXPECT_EQ(startup_entry(), "on");

    // The next open: its first automatic-update pass tidies the folder.
    auto reopened = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path());
    reopened->test_set_poll_interval(std::chrono::milliseconds(20));
    ASSERT_THAT(reopened->apply_policy(feed_.policy_text()), Succeeds());
    auto_update_connector(reopened);
    const auto state = load_connector_state(*reopened);
    ASSERT_THAT(state, Succeeds());
    EXPECT_EQ(state->installed, c.installed);
    EXPECT_THAT(leftovers(), IsEmpty());
    if (c.installed) {
      const auto active = verified_release(*reopened, state->active);
      ASSERT_TRUE(active.has_value());
      EXPECT_EQ(active->version, "1.0.0");
      EXPECT_THAT(entries_starting_with("1."), ElementsAre("1.0.0"));
      EXPECT_EQ(startup_entry(), "on");
    } else {
      EXPECT_THAT(entries_starting_with("1."), IsEmpty());
      EXPECT_THAT(test_connector_processes(data()), IsEmpty());
      EXPECT_EQ(startup_entry(), "off");
    }
    // The next action shows the same.
    const auto reply = act(reopened, "state");
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["installed"], c.installed);
    EXPECT_EQ((*reply)["running"], false) << "the supervisor starts it again";

    // Back to nothing for the next moment.
    tesmora::testing::kill_test_connector_processes(data());
    fs::remove(connector_->path("state.json"));
    fs::remove_all(connector_->path("1.0.0"));
    fs::remove(data() / "instance.json");
    fs::remove(data() / "startup-entry");
  }
}

TEST(ConnectorPaths, RelativeFoldersAreMadeAbsolute) {
  tesmora::testing::TempDir dir;
  const auto relative = fs::relative(dir.path());
  ASSERT_TRUE(relative.is_relative());
  const auto connector = tesmora::testing::make_test_connector(kPohodaConnector, relative);
  EXPECT_EQ(connector->folder(), dir.path() / "connectors" / "pohoda");
  EXPECT_EQ(connector->data_dir(), dir.path() / "data" / "pohoda");
}

}  // namespace
}  // namespace tesmora::workspace
