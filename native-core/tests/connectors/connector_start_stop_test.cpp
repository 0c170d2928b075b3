// Starting and stopping releases of the test connector program.
#include "workspace/connectors/connector_start_stop.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::process_gone;
using tesmora::testing::read_call_log;
using tesmora::testing::TempDir;
using tesmora::testing::write_knobs;
using Clock = std::chrono::steady_clock;

class ConnectorStartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path());
    connector_->test_set_poll_interval(std::chrono::milliseconds(20));
  }
  void TearDown() override { tesmora::testing::stop_test_instance(connector_->data_dir()); }

  // Installs release `version` and returns its manifest.
  ConnectorManifest install(std::string_view version) {
    const auto release = tesmora::testing::build_test_connector_release(kPohodaConnector, version);
    tesmora::testing::install_test_release(connector_->path(std::string(version)), release);
    return *ConnectorManifest::deserialize(release.manifest.dump());
  }

  const fs::path& data() const { return connector_->data_dir(); }

  // The steps the program ran ("--self-check", "--background", ...) and the
  // requests it received ("POST drain {...}"), in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> seen;
    for (const auto& call : read_call_log(data())) {
      if (call.contains("argv")) {
        std::string step;
        for (std::size_t i = 2; i < call["argv"].size(); ++i) step += (i > 2 ? " " : "") + call["argv"][i].get<std::string>();
        seen.push_back(step);
      } else {
        seen.push_back(call["request"].get<std::string>() + " " + call["path"].get<std::string>() +
                       (call["body"].is_null() ? "" : " " + call["body"].dump()));
      }
    }
    return seen;
  }

  long running_pid() const { return tesmora::testing::wait_for_instance(data(), 2000).value("pid", 0L); }

  TempDir dir_;
  std::shared_ptr<Connector> connector_;
};

TEST_F(ConnectorStartStopTest, StartsAReleaseAndStopsItInOrder) {
  const auto manifest = install("1.4.2");
  ASSERT_THAT(start_connector(connector_, "1.4.2", manifest), Succeeds());
  EXPECT_EQ(tesmora::testing::read_file(data() / "startup-entry"), "on");
  const auto seen = calls();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "--self-check");
  EXPECT_EQ(seen[1], "--startup-entry on");
  // The background instance logs its own start, so the first session reads
  // of the start's wait may come before or after it; it starts once.
  const auto rest = std::vector<std::string>(seen.begin() + 2, seen.end() - 1);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "--background"), 1);
  for (const auto& call : rest) {
    if (call != "--background") { EXPECT_EQ(call, "--session"); }
  }
  EXPECT_EQ(seen.back(), "GET health");
  const long pid = running_pid();
  ASSERT_GT(pid, 0);

  const auto before = calls().size();
  const auto stopped = stop_connector(connector_, "1.4.2", connector_->drain_rounds());
  ASSERT_THAT(stopped, Succeeds());
  EXPECT_TRUE(*stopped);
  auto after = calls();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  // One session read, one drain, one quit, then reads until it is gone.
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[0], "--session");
  EXPECT_EQ(after[1], R"(POST drain {"data":{"enabled":true}})");
  EXPECT_EQ(after[2], R"(POST quit {"data":{}})");
  for (std::size_t i = 3; i < after.size(); ++i) EXPECT_EQ(after[i], "--session");
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ConnectorStartStopTest, AnEditedFileIsRefusedBeforeAnythingRuns) {
  const auto manifest = install("1.4.2");
  tesmora::testing::write_file(connector_->path("1.4.2") / "fake_connector.py", "print('changed')\n");
  EXPECT_THAT(start_connector(connector_, "1.4.2", manifest), FailsWith("connector_changed"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(ConnectorStartStopTest, AFailingSelfCheckStopsTheStartBeforeTheStartEntry) {
  const auto manifest = install("1.4.2");
  write_knobs(data(), {{"steps", {{"--self-check", {{"exit", 1}, {"answer", {{"code", "no_pohoda"}, {"error", "No Pohoda."}}}}}}}});
  const auto started = start_connector(connector_, "1.4.2", manifest);
  ASSERT_THAT(started, FailsWith("no_pohoda"));
  EXPECT_EQ(started.error().message, "No Pohoda.");
  EXPECT_EQ(calls(), std::vector<std::string>{"--self-check"});
  EXPECT_FALSE(fs::exists(data() / "startup-entry"));
}

TEST_F(ConnectorStartStopTest, OnlyTheManifestsVersionTextIsAccepted) {
  const auto manifest = install("1.4.2");
  for (const nlohmann::json& version : {nlohmann::json(3), nlohmann::json("1.4.2 "), nlohmann::json(nullptr)}) {
    SCOPED_TRACE(version.dump());
    write_knobs(data(), {{"health_version", version}});
    // The start fails once its polls are used up. A few show the refusal
    // once the instance answers; while a loaded machine has not started it
    // by then, the polls double.
    const auto health_requests = [&] { return std::ranges::count(calls(), "GET health"); };
    Result<void> started;
    bool answered = false;
    for (int polls = 4; !answered && polls <= 64; polls *= 2) {
      connector_->test_set_start_polls(polls);
      const auto before = health_requests();
      started = start_connector(connector_, "1.4.2", manifest);
      answered = health_requests() > before;
    }
    ASSERT_TRUE(answered) << "the instance never answered health";
    ASSERT_THAT(started, FailsWith("connector_start_failed"));
    EXPECT_EQ(started.error().message, "The Pohoda connector didn\u2019t start.");
    tesmora::testing::stop_test_instance(data());
  }
}

TEST_F(ConnectorStartStopTest, AnEarlierInstanceIsEndedBeforeTheNewOneStarts) {
  // The older release would answer health with its own version and keep
  // the new one from listening; it is ended, even ignoring SIGTERM.
  install("1.0.0");
  const auto newer = install("2.0.0");
  write_knobs(data(), {{"ignore_sigterm", true}}, "1.0.0");
  ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.0.0"), data()), Succeeds());
  const long old_pid = running_pid();
  ASSERT_GT(old_pid, 0);
  ASSERT_THAT(start_connector(connector_, "2.0.0", newer), Succeeds());
  EXPECT_TRUE(process_gone(old_pid));
  const auto running = tesmora::testing::test_connector_processes(data());
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(tesmora::testing::wait_for_instance(data())["version"], "2.0.0");
}

TEST_F(ConnectorStartStopTest, AStartLeavesAStatusPollsStepToFinish) {
  // A status poll reads the session of 1.0.0 with a step that takes its
  // time; a start of 2.0.0 meanwhile ends instances, not that step.
  install("1.0.0");
  const auto newer = install("2.0.0");
  // Long enough to outlast the start's two steps before it ends instances,
  // also on a loaded machine.
  write_knobs(data(), {{"steps", {{"--session", {{"sleep", 8}}}}}}, "1.0.0");
  std::optional<Result<nlohmann::json>> polled;
  std::thread poll([&] { polled = run_connector_step(connector_, "1.0.0", {"--session"}, kSessionStepSeconds); });
  const bool poll_runs = tesmora::testing::wait_until(std::chrono::seconds(10), [&] {
    const auto log = read_call_log(data());
    return std::any_of(log.begin(), log.end(), [](const nlohmann::json& call) {
      return call.value("version", "") == "1.0.0" && call.contains("argv") && call["argv"].back() == "--session";
    });
  });
  const auto started = start_connector(connector_, "2.0.0", newer);
  poll.join();
  ASSERT_TRUE(poll_runs);
  ASSERT_THAT(started, Succeeds());
  ASSERT_TRUE(polled.has_value());
  // An ended step would answer nothing: "connector_start_failed".
  EXPECT_THAT(*polled, Succeeds());
}

TEST_F(ConnectorStartStopTest, AnInstanceThatListensLateStillStarts) {
  const auto manifest = install("1.4.2");
  connector_->test_set_poll_interval(std::chrono::milliseconds(500));
  write_knobs(data(), {{"listen_delay", 3}});
  const auto start = Clock::now();
  EXPECT_THAT(start_connector(connector_, "1.4.2", manifest), Succeeds());
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ConnectorStartStopTest, StopOfAConnectorThatDoesNotRunSendsNothing) {
  install("1.4.2");
  const auto stopped = stop_connector(connector_, "1.4.2", 90);
  ASSERT_THAT(stopped, Succeeds());
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(calls(), std::vector<std::string>{"--session"});
}

// Drain answers that end the drain loop at once, or never.
TEST_F(ConnectorStartStopTest, DrainAnswersDecideBetweenQuitAndWithdrawal) {
  struct Case {
    const char* why;
    nlohmann::json knobs;
    std::uint64_t rounds;
    bool stopped;
    int drains;  // drain requests with enabled true
  };
  const Case cases[] = {
      {"an error status is taken as safe",
       {{"replies", {{"drain", {{"status", 500}, {"body", {{"code", "x"}, {"error", "X."}}}}}}}}, 90, true, 1},
      {"never safe", {{"never_safe", true}}, 2, false, 3},
      {"safe as a text is not safe", {{"safe_to_stop", "true"}}, 0, false, 1},
  };
  install("1.4.2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_knobs(data(), c.knobs);
    ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), data()), Succeeds());
    const long pid = running_pid();
    ASSERT_GT(pid, 0);
    const auto before = calls().size();
    const auto start = Clock::now();
    const auto stopped = stop_connector(connector_, "1.4.2", c.rounds);
    const auto took = Clock::now() - start;
    ASSERT_THAT(stopped, Succeeds());
    EXPECT_EQ(*stopped, c.stopped);
    auto after = calls();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    const auto count = [&](const std::string& text) { return std::count(after.begin(), after.end(), text); };
    EXPECT_EQ(count(R"(POST drain {"data":{"enabled":true}})"), c.drains);
    if (c.stopped) {
      EXPECT_EQ(count(R"(POST quit {"data":{}})"), 1);
      EXPECT_EQ(count(R"(POST drain {"data":{"enabled":false}})"), 0);
      EXPECT_TRUE(process_gone(pid));
    } else {
      EXPECT_EQ(count(R"(POST quit {"data":{}})"), 0);
      EXPECT_EQ(after.back(), R"(POST drain {"data":{"enabled":false}})");
      EXPECT_FALSE(process_gone(pid));
      // One second after each unsafe answer, the last one included. The
      // drain count above shows there was no round more; how long the
      // requests around the pauses take depends on the machine's load.
      EXPECT_GE(took, c.drains * kDrainPause);
    }
    tesmora::testing::stop_test_instance(data());
    connector_->set_session(std::nullopt);
  }
}

TEST_F(ConnectorStartStopTest, AnInstanceIgnoringQuitIsLeftRunning) {
  install("1.4.2");
  write_knobs(data(), {{"ignore_quit", true}});
  // Each check is a Python step; a few show the limit as well as forty.
  constexpr int kQuitChecks = 3;
  connector_->test_set_quit_checks(kQuitChecks);
  ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), data()), Succeeds());
  const long pid = running_pid();
  ASSERT_GT(pid, 0);
  const auto stopped = stop_connector(connector_, "1.4.2", 90);
  ASSERT_THAT(stopped, FailsWith("connector_start_failed"));
  EXPECT_EQ(stopped.error().message,
            "The Pohoda connector didn\u2019t stop. Sign out of Windows and back in, then try again.");
  EXPECT_FALSE(process_gone(pid));
  // The session read before the drain, then one per check.
  EXPECT_EQ(std::ranges::count(calls(), "--session"), 1 + kQuitChecks);
}

}  // namespace
}  // namespace tesmora::workspace
