// The session handshake and the loopback requests, against the test
// connector program and, for replies its server cannot easily make, a
// loopback fake that its "--session" step points at.
#include "workspace/connectors/connector_session.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::LoopbackServer;
using tesmora::testing::read_call_log;
using tesmora::testing::TempDir;
using tesmora::testing::write_knobs;
using Clock = std::chrono::steady_clock;

// 64 lower-case hex digits, the one form is_hex64 accepts.
const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Well formed but not the nonce of an instance, so a refusal must come from the comparison. The
// round brackets matter: with braces the string would hold two characters instead of 64 times 'e'.
const std::string kOtherNonce(64, 'e');
constexpr std::string_view kNotRunning = "The Pohoda connector isn\u2019t running. Tesmora is starting it again.";

// Each test starts with 1.4.2 unpacked but nothing running and no session in the cache; a test
// that needs either sets it up itself.
class ConnectorSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_ = tesmora::testing::make_test_connector(kPohodaConnector, dir_.path());
    tesmora::testing::install_test_release(connector_->path("1.4.2"),
                                           tesmora::testing::build_test_connector_release(kPohodaConnector, "1.4.2"));
  }
  void TearDown() override { tesmora::testing::stop_test_instance(connector_->data_dir()); }

  const std::filesystem::path& data() const { return connector_->data_dir(); }

  // How many "--session" steps the program ran.
  int session_steps() const {
    int steps = 0;
    // Reads the log afresh on each call, so tests can compare the count before and after a
    // request. Entries without "argv" are requests to the instance, not runs of the program.
    for (const auto& call : read_call_log(data())) {
      if (call.contains("argv") && call["argv"].back() == "--session") ++steps;
    }
    return steps;
  }

  // "--session" answers `answer` from now on.
  void answer_session(const nlohmann::json& answer) { write_knobs(data(), {{"session", answer}}); }

  // Starts the real background instance and returns its record.
  nlohmann::json start_instance() {
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers therefore check that the record is an object before using it.
    EXPECT_THAT(connector_->launcher()->start_background(connector_->path("1.4.2"), data()), Succeeds());
    return tesmora::testing::wait_for_instance(data());
  }

  TempDir dir_;
  std::shared_ptr<Connector> connector_;
};

TEST(IsHex64, OnlyLowerCaseHexOfSixtyFourCharacters) {
  EXPECT_TRUE(is_hex64(kNonce));
  // One character short and one too many: 63 and 65.
  EXPECT_FALSE(is_hex64(kNonce.substr(1)));
  EXPECT_FALSE(is_hex64(kNonce + "0"));
  auto upper = kNonce;
  upper[10] = 'A';
  EXPECT_FALSE(is_hex64(upper));
  auto other = kNonce;
  // The first letter after the hex digits.
  other[0] = 'g';
  EXPECT_FALSE(is_hex64(other));
  EXPECT_FALSE(is_hex64(""));
}

TEST_F(ConnectorSessionTest, ReadsEachAnswerIntoTheCache) {
  // Put into the cache before every case, so an answer has to replace or clear it; an untouched
  // cache would be noticed.
  const ConnectorSession earlier{5000, kOtherNonce};
  struct Case {
    const char* why;
    nlohmann::json answer;
    // Result: a session, none, or "connector_starting".
    std::optional<ConnectorSession> session;
    bool starting = false;
  };
  // Takes port and nonce as JSON, so that numbers out of range and values of the wrong type can be
  // put in.
  const auto running = [](nlohmann::json port, nlohmann::json nonce) { return nlohmann::json{{"running", true}, {"port", port}, {"nonce", nonce}}; };
  // Accepted ports run from 1024 to 65535, both included. 8080.0 is refused although it is a whole
  // number, because its JSON type is a float. "running" that is not the boolean true counts as not
  // running, which is a successful answer without a session, while true with a bad port or nonce
  // means still starting.
  const Case cases[] = {
      {"port 1024", running(1024, kNonce), ConnectorSession{1024, kNonce}},
      {"port 65535", running(65535, kNonce), ConnectorSession{65535, kNonce}},
      {"port 1023", running(1023, kNonce), std::nullopt, true},
      {"port 65536", running(65536, kNonce), std::nullopt, true},
      {"port -1", running(-1, kNonce), std::nullopt, true},
      {"port 8080.0", running(8080.0, kNonce), std::nullopt, true},
      {"port as a text", running("8080", kNonce), std::nullopt, true},
      {"no port", nlohmann::json{{"running", true}, {"nonce", kNonce}}, std::nullopt, true},
      {"nonce of 63", running(8080, kNonce.substr(1)), std::nullopt, true},
      {"nonce of 65", running(8080, kNonce + "a"), std::nullopt, true},
      {"nonce with an upper-case letter", running(8080, "A" + kNonce.substr(1)), std::nullopt, true},
      {"nonce not a text", running(8080, 1), std::nullopt, true},
      {"running as the text true", nlohmann::json{{"running", "true"}, {"port", 8080}, {"nonce", kNonce}}, std::nullopt},
      {"not running", nlohmann::json{{"running", false}}, std::nullopt},
      {"an array", nlohmann::json::array({true}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    answer_session(c.answer);
    // A minute in the past, so a time set by the read is certain to be later.
    const auto before = Clock::now() - std::chrono::seconds(60);
    connector_->set_session(earlier);
    connector_->set_session_read_at(before);
    const auto result = read_connector_session(connector_, "1.4.2");
    // Checked for every case: where no session is expected, the earlier one must be gone from the
    // cache, also when the read itself fails.
    EXPECT_FALSE(connector_->session().has_value() && !c.session) << "the cache kept a session";
    if (c.starting) {
      ASSERT_THAT(result, FailsWith("connector_starting"));
      EXPECT_EQ(result.error().message, "The Pohoda connector is still starting. Try again in a moment.");
      // The time stays as it was, so a connector that is still starting can be asked again without
      // the short pause that follows a plain "not running".
      EXPECT_EQ(connector_->session_read_at(), before);
    } else {
      ASSERT_THAT(result, Succeeds());
      EXPECT_EQ(*result, c.session);
      EXPECT_EQ(connector_->session(), c.session);
      EXPECT_GT(connector_->session_read_at(), before);
    }
  }
}

// A step that fails says nothing about the instance, so unlike an answer without a session it must
// clear neither the session nor the time of the read.
TEST_F(ConnectorSessionTest, AFailingStepLeavesTheCacheAlone) {
  write_knobs(data(), {{"steps", {{"--session", {{"exit", 3}, {"answer", {{"code", "x"}, {"error", "X."}}}}}}}});
  const ConnectorSession earlier{5000, kOtherNonce};
  const auto when = Clock::now();
  connector_->set_session(earlier);
  connector_->set_session_read_at(when);
  EXPECT_THAT(read_connector_session(connector_, "1.4.2"), FailsWith("x"));
  EXPECT_EQ(connector_->session(), earlier);
  EXPECT_EQ(connector_->session_read_at(), when);
}

TEST_F(ConnectorSessionTest, ACachedSessionIsUsedWithoutAStep) {
  const auto instance = start_instance();
  ASSERT_TRUE(instance.is_object());
  // Filled by hand from the instance's record, so the request has what it needs without asking the
  // program.
  connector_->set_session(ConnectorSession{instance["port"].get<std::uint16_t>(), instance["nonce"]});
  const auto health = call_connector_api(connector_, "1.4.2", "health", std::nullopt);
  ASSERT_THAT(health, Succeeds());
  EXPECT_EQ((*health)["version"], "1.4.2");
  EXPECT_EQ(session_steps(), 0);
}

TEST_F(ConnectorSessionTest, ARefusedNonceIsReadAfreshAndTheRequestRepeatedOnce) {
  const auto instance = start_instance();
  ASSERT_TRUE(instance.is_object());
  // The right port with a wrong nonce: the instance answers 403, which leads to one "--session"
  // step and one repeat.
  connector_->set_session(ConnectorSession{instance["port"].get<std::uint16_t>(), kOtherNonce});
  const auto health = call_connector_api(connector_, "1.4.2", "health", std::nullopt);
  ASSERT_THAT(health, Succeeds());
  EXPECT_EQ(session_steps(), 1);
  EXPECT_TRUE(connector_->session()->nonce == instance["nonce"]) << "not the instance's nonce";
  int requests = 0;
  // Adds 1 for each matching entry. value() gives an empty text for entries without a path, such
  // as runs of the program.
  for (const auto& call : read_call_log(data())) requests += call.value("path", "") == "health";
  // The refused request and its repeat; a third would mean that it loops.
  EXPECT_EQ(requests, 2);
}

TEST_F(ConnectorSessionTest, NoSessionReadJustNowFailsAtOnceLaterItReads) {
  answer_session({{"running", false}});
  // The last read is one second old and found no session, so the call fails without running the
  // program again.
  connector_->set_session_read_at(Clock::now() - std::chrono::seconds(1));
  const auto at_once = call_connector_api(connector_, "1.4.2", "health", std::nullopt);
  ASSERT_THAT(at_once, FailsWith("connector_not_running"));
  EXPECT_EQ(at_once.error().message, kNotRunning);
  EXPECT_EQ(session_steps(), 0);

  // At two seconds the read counts as old: the step runs once more and gives the same answer.
  connector_->set_session_read_at(Clock::now() - std::chrono::seconds(2));
  EXPECT_THAT(call_connector_api(connector_, "1.4.2", "health", std::nullopt), FailsWith("connector_not_running"));
  EXPECT_EQ(session_steps(), 1);

  answer_session({{"running", true}});
  // No time at all means not read yet, so the step runs at once. "running" without a port then
  // gives the starting error.
  connector_->set_session_read_at(std::nullopt);
  EXPECT_THAT(call_connector_api(connector_, "1.4.2", "health", std::nullopt), FailsWith("connector_starting"));
}

// Replies of a loopback fake that "--session" names.
class ConnectorProtocolTest : public ConnectorSessionTest {
 protected:
  // The fake is a member and listens before SetUp runs, so its port can be put into the
  // "--session" answer. The real background instance is not started in these tests.
  void SetUp() override {
    ConnectorSessionTest::SetUp();
    answer_session({{"running", true}, {"port", fake_.port()}, {"nonce", kNonce}});
    reply("GET", "/api/health", 200, R"({"version":"1.4.2"})");
  }

  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string location = "") {
    // Captures by value, because the handler runs later, after this function has returned and its
    // parameters are gone.
    fake_.route(method, path, [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (!location.empty()) response.set_header("Location", location);
      response.set_content(body, "application/json");
    });
  }

  int requests_to(const std::string& path) {
    int count = 0;
    for (const auto& request : fake_.requests()) count += request.path == path;
    return count;
  }

  // No body means GET; a request with a JSON body is sent as POST.
  Result<nlohmann::json> get(std::string_view path) { return call_connector_api(connector_, "1.4.2", path, std::nullopt); }

  LoopbackServer fake_{LoopbackServer::Options{.plain_http = true}};
};

// The fake keeps the requests as they arrived, so method, headers and body are checked from the
// receiving side.
TEST_F(ConnectorProtocolTest, SendsGetWithoutBodyAndPostAsJsonWithTheNonce) {
  reply("POST", "/api/place", 200, R"({"placed":true})");
  ASSERT_THAT(get("health"), Succeeds());
  const auto placed = call_connector_api(connector_, "1.4.2", "place", nlohmann::json{{"data", {{"n", 1}}}});
  ASSERT_THAT(placed, Succeeds());
  EXPECT_EQ(*placed, nlohmann::json({{"placed", true}}));
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].has_header("content-type"));
  // Both requests carry the nonce, the GET as well as the POST.
  EXPECT_EQ(requests[0].header("x-tesmora-session"), kNonce);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[1].body), nlohmann::json({{"data", {{"n", 1}}}}));
  EXPECT_EQ(requests[1].header("x-tesmora-session"), kNonce);
  EXPECT_EQ(session_steps(), 1);  // read once, then cached
}

TEST_F(ConnectorProtocolTest, FailureRepliesGiveTheirTextsAndAreNotRepeated) {
  const std::string long_message = std::string(399, 'x') + "\u010d" + std::string(100, 'y');  // č across byte 400
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // Missing texts, texts of the wrong type and a body that is no object fall back to the general
  // code and message.
  const Case cases[] = {
      {"/api/e404", 404, R"({"code":"no_room","error":"No such room."})", "no_room", "No such room."},
      {"/api/e500", 500, R"({"code":"pohoda_closed","error":"Open Pohoda."})", "pohoda_closed", "Open Pohoda."},
      {"/api/empty500", 500, "{}", "connector_refused", "The connector could not finish this request."},
      {"/api/array500", 500, "[1]", "connector_refused", "The connector could not finish this request."},
      {"/api/typed500", 500, R"({"code":7,"error":null})", "connector_refused",
       "The connector could not finish this request."},
      {"/api/long", 500, nlohmann::json{{"code", "long"}, {"error", long_message}}.dump(), "long", std::string(399, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reply("GET", c.path, c.status, c.body);
    // Takes off the five characters of "/api/", which the call puts in front again.
    const auto result = get(std::string_view(c.path).substr(5));
    ASSERT_THAT(result, FailsWith(c.code));
    EXPECT_EQ(result.error().message, c.message);
    // A failure with a readable body is an answer: it is not repeated, and the session stays in
    // the cache. This matters for requests that have already had an effect.
    EXPECT_EQ(requests_to(c.path), 1);
    EXPECT_TRUE(connector_->session().has_value());
  }
  // 398 bytes and a letter of two make exactly 400, so nothing is cut.
  const auto exactly = std::string(398, 'x') + "\u010d";  // 400 bytes whole
  reply("GET", "/api/exact", 500, nlohmann::json{{"error", exactly}}.dump());
  EXPECT_EQ(get("exact").error().message, exactly);
}

TEST_F(ConnectorProtocolTest, ARedirectIsNotFollowed) {
  // The redirect points at a path that would answer 200, so following it would turn this failure
  // into a success.
  reply("GET", "/api/moved", 302, R"({"code":"moved","error":"Moved."})", "/api/health");
  EXPECT_THAT(get("moved"), FailsWith("moved"));
  EXPECT_EQ(requests_to("/api/health"), 0);
}

// Three replies that cast doubt on the session itself: a body that is no JSON, a 403 and a body
// over the size limit. Each is tried again once with a fresh session and then reported as not
// running; the texts of the 403 are not passed on.
TEST_F(ConnectorProtocolTest, UnreadableRepliesAndRefusalsAreRepeatedOnceAfterAFreshRead) {
  reply("GET", "/api/notjson", 200, "not json");
  reply("GET", "/api/forbidden", 403, R"({"code":"forbidden","error":"Wrong session."})");
  // Valid JSON whose two quotation marks take it two bytes over the limit, so its size is the one
  // thing wrong with it.
  const std::string too_long = "\"" + std::string(kMaxConnectorReplyBytes, 'a') + "\"";
  reply("GET", "/api/huge", 200, too_long);
  for (const char* path : {"/api/notjson", "/api/forbidden", "/api/huge"}) {
    SCOPED_TRACE(path);
    const int steps = session_steps();
    // Set again for each path, because the failure of the one before has cleared the cache.
    connector_->set_session(ConnectorSession{static_cast<std::uint16_t>(fake_.port()), kNonce});
    const auto result = get(std::string_view(path).substr(5));
    ASSERT_THAT(result, FailsWith("connector_not_running"));
    EXPECT_EQ(result.error().message, kNotRunning);
    EXPECT_EQ(requests_to(path), 2);
    // Two requests but one step: the session is read between the first try and the repeat, not
    // after the repeat.
    EXPECT_EQ(session_steps(), steps + 1);
    EXPECT_FALSE(connector_->session().has_value());
  }
}

TEST_F(ConnectorProtocolTest, AClosedPortCountsAsGone) {
  int closed_port = 0;
  {
    // Opened just to get a port number; when the block ends the server is gone and the port
    // refuses connections.
    LoopbackServer gone{LoopbackServer::Options{.plain_http = true}};
    closed_port = gone.port();
  }
  connector_->set_session(ConnectorSession{static_cast<std::uint16_t>(closed_port), kNonce});
  answer_session({{"running", false}});
  const auto result = get("health");
  ASSERT_THAT(result, FailsWith("connector_not_running"));
  // The failed connection leads to one fresh read. It says not running, so the request is not sent
  // again and the old session is dropped.
  EXPECT_EQ(session_steps(), 1);
  EXPECT_FALSE(connector_->session().has_value());
}

TEST_F(ConnectorProtocolTest, AProxyInTheEnvironmentIsNotUsedForLoopback) {
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  // Made after the variables are set, unlike the connector of the fixture, so a client that reads
  // the environment when it is created would see them. A request sent through the proxy would go
  // to port 1 instead of the fake.
  auto connector = tesmora::testing::make_test_connector(kPohodaConnector, dir_ / "proxied");
  connector->set_session(ConnectorSession{static_cast<std::uint16_t>(fake_.port()), kNonce});
  const auto health = call_connector_api(connector, "1.4.2", "health", std::nullopt);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked after the variables are removed, so they do not reach later tests in this process.
  EXPECT_THAT(health, Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace
