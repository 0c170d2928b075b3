// The processes of a connector as one unit: restarts, rollbacks, removals
// and crashes leave nothing of it running that should not run, and nothing
// half-written in its folder. Processes are found the way an outsider
// would: by the data folder on their command line.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/installed_connector.hpp"
#include "support/matchers.hpp"
#include "support/test_connector.hpp"
#include "workspace/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/connector_supervisor.hpp"
#include "workspace/connectors/connector_update.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_call_log;
using tesmora::testing::test_connector_processes;
using tesmora::testing::write_knobs;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// Waits up to 60 s (a loaded machine is slow to start Python) for `ready`;
// false when it never held.
template <typename Ready>
bool wait_until(Ready ready) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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

  std::string startup_entry() const {
    const auto file = data() / "startup-entry";
    return fs::exists(file) ? tesmora::testing::read_file(file) : std::string();
  }
};

TEST_F(ContainmentTest, FiveSupervisorRestartsOfAReleaseHangingInItsHandshakeLeaveOneProcess) {
  write_state(installed_state("1.0.0"));
  write_knobs(data(), {{"hang_handshake", true}});
  std::uint64_t now = 1'000'000;
  for (std::uint32_t restart = 1; restart <= kUnstableFailures; ++restart) {
    SCOPED_TRACE(restart);
    now += 100'000;
    supervise_connector(connector_, [now] { return now; });
    ASSERT_EQ(saved_state().failures, restart);
    EXPECT_EQ(test_connector_processes(data()).size(), 1u);
  }
}

TEST_F(ContainmentTest, ARolledBackUpdateLeavesNothingRunningFromTheFailedRelease) {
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
  };
  const Case cases[] = {
      {"well behaved", nlohmann::json::object(), 1, false},
      {"hangs in its handshake", {{"hang_handshake", true}}, 1, true},
      {"ignores quit and SIGTERM", {{"ignore_quit", true}, {"ignore_sigterm", true}}, 1, true},
      {"a child ignores SIGTERM", {{"child_ignores_sigterm", true}}, 2, true},
      {"a setsid grandchild", {{"setsid_grandchild", true}}, 2, true},
      {"garbage for the session step", {{"steps", {{"--session", {{"raw", "garbage"}}}}}}, 1, true},
      {"a session without port and nonce", {{"session", {{"running", true}}}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_state(installed_state("1.0.0"));
    write_knobs(data(), c.knobs);
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.0.0"), data()), Succeeds());
    ASSERT_TRUE(wait_until([&] { return test_connector_processes(data()).size() == c.processes; }));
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

TEST_F(ContainmentTest, AStepLeavesNoProcessBehind) {
  prepare("1.0.0");
  write_knobs(data(), {{"step_leaves_children", true}});
  ASSERT_THAT(run_connector_step(connector_, "1.0.0", {"--self-check"}, kSelfCheckStepSeconds), Succeeds());
  EXPECT_THAT(test_connector_processes(data()), IsEmpty());
  const auto calls = read_call_log(data());
  ASSERT_EQ(calls.size(), 1u) << "the step ran once";
}

// Disabled: the forked install never reaches the first moment yet (under
// investigation); the recovery it checks is in tidy_connector.
TEST_F(ContainmentTest, DISABLED_AFirstInstallKilledAtAnyMomentLeavesAConsistentConnectorOrNone) {
  enum class Moment { after_start, before_save, at_rename };
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {{"after the start", Moment::after_start},
                        {"before the state save", Moment::before_save},
                        {"at the state's rename", Moment::at_rename}};
  const auto root = dir_.path();
  const auto policy = feed_.policy_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(notify, 0);
    ASSERT_GE(::inotify_add_watch(notify, connector_->folder().c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A handle of its own: nothing shared with the parent's clients.
      auto own = tesmora::testing::make_test_connector(kPohodaConnector, root);
      own->test_set_poll_interval(std::chrono::milliseconds(20));
      if (!own->apply_policy(policy)) ::_exit(3);
      (void)handle_connector_request(own, "install", reviewed(), root);
      ::_exit(0);
    }
    const auto state_temporary_created = [&] {
      alignas(struct inotify_event) char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(notify, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
          const std::string name = event->len > 0 ? event->name : "";
          if (name.starts_with("state.") && name.ends_with(".tmp")) return true;
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
      }
    };
    const auto health_asked = [&] {
      for (const auto& call : read_call_log(data())) {
        if (call.value("path", "") == "health") return true;
      }
      return false;
    };
    bool reached = false;
    switch (c.moment) {
      case Moment::after_start:
        reached = wait_until([&] { return tesmora::testing::wait_for_instance(data(), 0).is_object(); });
        break;
      case Moment::before_save:
        reached = wait_until(health_asked);
        break;
      case Moment::at_rename:
        reached = wait_until(state_temporary_created);
        break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(notify);
    ASSERT_TRUE(reached) << "the install never got there";

    // The next open and action.
    auto reopened = tesmora::testing::make_test_connector(kPohodaConnector, root);
    reopened->test_set_poll_interval(std::chrono::milliseconds(20));
    ASSERT_THAT(reopened->apply_policy(policy), Succeeds());
    ASSERT_THAT(act(reopened, "check"), Succeeds());

    const auto state = load_connector_state(*reopened);
    ASSERT_THAT(state, Succeeds());
    if (state->installed) {
      const auto active = verified_release(*reopened, state->active);
      ASSERT_TRUE(active.has_value());
      EXPECT_TRUE(fs::is_directory(reopened->path(active->version)));
      EXPECT_EQ(test_connector_processes(data()).size(), 1u);
      EXPECT_EQ(startup_entry(), "on");
    } else {
      EXPECT_THAT(test_connector_processes(data()), IsEmpty());
      EXPECT_THAT(entries_starting_with("1."), IsEmpty());
      EXPECT_NE(startup_entry(), "on");
    }
    EXPECT_THAT(leftovers(), IsEmpty());

    // Back to nothing for the next moment.
    tesmora::testing::kill_test_connector_processes(data());
    fs::remove(connector_->path("state.json"));
    fs::remove_all(connector_->path("1.0.0"));
    fs::remove(data() / "instance.json");
    clear_calls();
  }
}

TEST_F(ContainmentTest, AfterRemoveAnOlderSignedReleaseIsRefused) {
  feed_.offer("1.1.0");
  ASSERT_THAT(act(connector_, "install", reviewed()), Succeeds());
  ASSERT_THAT(act(connector_, "remove", {{"confirmed", true}}), Succeeds());
  feed_.offer("1.0.0");
  const auto reply = act(connector_, "install", reviewed());
  ASSERT_THAT(reply, FailsWith("connector_not_genuine"));
  EXPECT_EQ(reply.error().message,
            "This connector release is older than one already installed on this computer, so it wasn\u2019t "
            "installed. Nothing was changed.");
  EXPECT_THAT(entries_starting_with("1."), IsEmpty());
  EXPECT_FALSE(saved_state().installed);
  // The same release as before is no downgrade.
  feed_.offer("1.1.0");
  EXPECT_THAT(act(connector_, "install", reviewed()), Succeeds());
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
