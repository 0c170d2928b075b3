// The test connector program, packaged as a signed release, unpacked and
// run through the process launcher: its steps, its background instance and
// how that instance is started.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/release_feed.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_call_log;
using tesmora::testing::TempDir;

// Runs one unpacked 1.4.2 release. The version is fixed in SetUp, step() and the tests, so a
// change to it must be made in all of them.
class ConnectorProgramTest : public ::testing::Test {
 protected:
  // The connector comes first because its path() names the folder the release is unpacked into.
  // The release is kept as a member so that a test can check the same envelope that was installed.
  void SetUp() override {
    connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path());
    release_ = tesmora::testing::build_test_connector_release(kPohodaConnector, "1.4.2");
    tesmora::testing::install_test_release(connector_->path("1.4.2"), release_);
  }
  // Runs before the members are destroyed, so a background instance is stopped while its data
  // folder still exists.
  void TearDown() override { tesmora::testing::stop_test_instance(connector_->data_dir()); }

  Result<nlohmann::json> step(std::vector<std::string> arguments) {
    return run_connector_step(connector_, "1.4.2", arguments, kSessionStepSeconds);
  }

  // GET /api/health of the instance at `port` with `nonce`.
  http::HttpResult<http::Response> health(int port, std::string_view nonce) {
    // A refusal such as 403 still comes back as a value, so callers check has_value() first and
    // the status after it.
    return connector_->local_client().fetch(
        {.url = "http://127.0.0.1:" + std::to_string(port) + "/api/health",
         .headers = {{"X-Tesmora-Session", nonce}}},
        1 << 16);
  }

  // Declared first and so destroyed last: the folder outlives the connector and the release that
  // use it.
  TempDir dir_;
  std::shared_ptr<Connector> connector_;
  tesmora::testing::TestRelease release_;
};

TEST_F(ConnectorProgramTest, TheReleaseIsGenuineAndItsRuntimeExecutable) {
  const auto listing = Listing::deserialize(tesmora::testing::builtin_listing_json(kPohodaConnector));
  ASSERT_TRUE(listing.has_value());
  // The envelope goes through its JSON text, so the check covers the serialized form and not just
  // the object in memory.
  const auto envelope = SignedEnvelope::deserialize(release_.envelope.dump());
  ASSERT_TRUE(envelope.has_value());
  const auto manifest = verify_connector_release(*envelope, *listing);
  ASSERT_THAT(manifest, Succeeds());
  EXPECT_EQ(manifest->version, "1.4.2");
  for (const char* runtime : {"runtime/python.exe", "runtime/pythonw.exe"}) {
    struct stat info {};
    ASSERT_EQ(::stat((connector_->path("1.4.2") / runtime).c_str(), &info), 0);
    // The .exe ending means nothing to the file mode; the owner's execute bit has to survive
    // packing and unpacking.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u) << runtime;
  }
}

// The calls below are counted at the end, so adding a step here changes the expected log size.
TEST_F(ConnectorProgramTest, AnswersEveryStep) {
  const auto self_check = step({"--self-check"});
  ASSERT_THAT(self_check, Succeeds());
  EXPECT_EQ((*self_check)["version"], "1.4.2");
  EXPECT_THAT(step({"--startup-entry", "on"}), Succeeds());
  // The test program records the last value it was given in this file, which shows that the
  // argument really arrived.
  EXPECT_EQ(tesmora::testing::read_file(connector_->data_dir() / "startup-entry"), "on");
  EXPECT_THAT(step({"--startup-entry", "off"}), Succeeds());
  EXPECT_EQ(tesmora::testing::read_file(connector_->data_dir() / "startup-entry"), "off");
  const auto retire = step({"--ostrel", "retire"});
  ASSERT_THAT(retire, Succeeds());
  EXPECT_TRUE(retire->contains("installed"));
  // No instance was started, so the step succeeds and says so. If the step failed, value_or gives
  // a null JSON, which makes a plain mismatch instead of an access to a missing value.
  EXPECT_EQ(step({"--session"}).value_or(nlohmann::json()), nlohmann::json({{"running", false}}));
  EXPECT_THAT(step({"--startup-entry", "maybe"}), FailsWith("unknown_step"));

  const auto calls = read_call_log(connector_->data_dir());
  // One entry for each run: self-check, on, off, retire, session and the refused "maybe". An
  // unknown step still starts the program and is logged.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0]["module"], "tesmora_pohoda.__main__");
  // The launcher puts the data folder in front of the step's own arguments.
  EXPECT_EQ(calls[0]["argv"], nlohmann::json({"--data-dir", connector_->data_dir().string(), "--self-check"}));
  EXPECT_EQ(calls[0]["fds"], nlohmann::json::array());
}

TEST_F(ConnectorProgramTest, KnobsChangeStepsPerVersion) {
  // Two sets of knobs lie side by side. Had the 9.9.9 set been used, the answer would be text that
  // is no JSON, and the code "broken" could not come back.
  tesmora::testing::write_knobs(connector_->data_dir(),
                                {{"steps", {{"--self-check", {{"exit", 3}, {"answer", {{"code", "broken"}, {"error", "Broken."}}}}}}}},
                                "1.4.2");
  tesmora::testing::write_knobs(connector_->data_dir(), {{"steps", {{"--self-check", {{"raw", "not json"}}}}}},
                                "9.9.9");
  const auto failed = step({"--self-check"});
  // The program's own code and message pass through although it exited with 3.
  ASSERT_THAT(failed, FailsWith("broken"));
  EXPECT_EQ(failed.error().message, "Broken.");
}

TEST_F(ConnectorProgramTest, BackgroundAnswersOnLoopbackAndReportsItsSession) {
  ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), connector_->data_dir()),
              Succeeds());
  // The start can return before the instance has written its record, so the test waits; a result
  // that is no object means none appeared.
  const auto instance = tesmora::testing::wait_for_instance(connector_->data_dir());
  ASSERT_TRUE(instance.is_object());
  // Our one child is the keeper of the instance's container, not the
  // instance itself.
  const auto children = tesmora::testing::child_processes(::getpid());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_NE(children[0].first, instance["pid"].get<long>());
  // The chain is test process, keeper, instance: the keeper has exactly one child, and it is the
  // pid in the record.
  EXPECT_THAT(tesmora::testing::child_processes(children[0].first),
              ::testing::ElementsAre(::testing::Pair(instance["pid"].get<long>(), ::testing::_)));

  const auto session = step({"--session"});
  ASSERT_THAT(session, Succeeds());
  EXPECT_EQ((*session)["running"], true);
  EXPECT_EQ((*session)["port"], instance["port"]);
  const auto nonce = (*session)["nonce"].get<std::string>();
  // Compared without printing: a nonce never reaches the test's output.
  EXPECT_TRUE(nonce == instance["nonce"]) << "the session's nonce is not the instance's";
  EXPECT_EQ(nonce.size(), 64u);

  const auto answer = health(instance["port"], nonce);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head.status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer->body.view()), nlohmann::json({{"busy", false}, {"version", "1.4.2"}}));
  // This nonce has the right length and wrong content, so a 403 shows that the value itself is
  // compared.
  const auto refused = health(instance["port"], std::string(64, '0'));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->head.status, 403);

  // A second start finds the first instance and leaves at once.
  ASSERT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), connector_->data_dir()),
              Succeeds());
  const auto calls = read_call_log(connector_->data_dir());
  std::vector<nlohmann::json> starts;
  // Requests to the instance are logged as well, without "argv". The key is checked first because
  // reading a missing key of a const JSON object is undefined.
  for (const auto& call : calls) {
    if (call.contains("argv") && call["argv"].back() == "--background") starts.push_back(call);
  }
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0]["argv"], nlohmann::json({"--data-dir", connector_->data_dir().string(), "--background"}));
  EXPECT_EQ(starts[0]["fds"], nlohmann::json::array());
  // The same pid after two starts shows that the first instance was neither replaced nor
  // restarted.
  EXPECT_EQ(tesmora::testing::wait_for_instance(connector_->data_dir())["pid"], instance["pid"]);
  // Searches the raw text of the log, so a nonce in an unexpected field is found too.
  EXPECT_EQ(tesmora::testing::read_file(connector_->data_dir() / "calls.jsonl").find(nonce), std::string::npos)
      << "the call log holds the nonce";
}

// A forked child does the starting, so that it can be killed while the test process lives on to
// watch what becomes of the instance.
TEST_F(ConnectorProgramTest, BackgroundEndsWithTheProcessThatStartedIt) {
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    const auto started = connector_->launcher()->start_background(connector_->path("1.4.2"), connector_->data_dir());
    // SIGKILL leaves no chance for destructors or handlers to tidy up. A failed start falls
    // through to _exit, which skips the exit handlers and buffered output copied from the parent.
    if (started && tesmora::testing::wait_for_instance(connector_->data_dir()).is_object()) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  // Death by SIGKILL means the instance was up; a normal exit with 1 means it never came up, and
  // the rest would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the start failed in the child";

  // Killed, however suddenly: its lifeline closes and the keeper ends the
  // instance.
  EXPECT_TRUE(tesmora::testing::wait_for_no_test_connector_processes(connector_->data_dir()));
  const auto calls = read_call_log(connector_->data_dir());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["argv"].back(), "--background");
  EXPECT_EQ(calls[0]["fds"], nlohmann::json::array()) << "inherited descriptors beside 0 to 2";
}

// Both connectors live under one root folder with the same version number, so a mix-up of module
// or data folder would show.
TEST(ConnectorProgram, EachConnectorRunsItsOwnModule) {
  TempDir dir;
  for (const auto* entry : {&kFolderSyncConnector, &kDazeRaDuduConnector}) {
    SCOPED_TRACE(entry->id);
    auto connector = tesmora::testing::make_test_connector(*entry, dir.path());
    tesmora::testing::install_test_release(connector->path("2.0.0"),
                                           tesmora::testing::build_test_connector_release(*entry, "2.0.0"));
    ASSERT_THAT(run_connector_step(connector, "2.0.0", {"--self-check"}, kSelfCheckStepSeconds), Succeeds());
    const auto calls = read_call_log(connector->data_dir());
    // Exactly one entry, also on the second pass: with a shared log the second connector would
    // find two.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["module"], std::string(entry->module) + ".__main__");
  }
}

}  // namespace
}  // namespace tesmora::workspace
