/*
 * Checks the limits and header rules that stand in front of the device interface, first in
 * isolation and then over HTTPS requests. The limiter tests drive DeviceRateLimiter with a clock
 * they move by hand, and one test fixes the status and JSON body of error answers.
 * DeviceSecurityLayerTest then opens a workspace, starts a server whose handler passes requests
 * through device_security_layer to a small route function, and talks to it with a PhoneClient. A
 * counter in route shows whether a request got past the layer, and now_ is the limiter's clock, so
 * its time moves only when a test changes it.
 */
#include "workspace/devices/device_security.hpp"

#include <atomic>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devices/https_fixture.hpp"
#include "fakes/memory_credential_store.hpp"
#include "support/matchers.hpp"
#include "support/phone_client.hpp"
#include "support/publisher_fixtures.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::PhoneAnswer;
using tesmora::testing::PhoneClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lower case, the spelling that expect_security_headers compares with the names in an answer. The
// content-security-policy is checked for presence only.
constexpr const char* kSecurityHeaders[] = {"referrer-policy", "x-content-type-options", "cache-control",
                                            "content-security-policy"};

TEST(DeviceRateLimiter, CountsSixHundredRequestsPerClientAndMinute) {
  std::uint64_t now = 1'000'000;
  // The clock reads now by reference, in seconds, so changing the variable moves the limiter's
  // time.
  DeviceRateLimiter limiter([&] { return now; });
  // count answers nullopt for a request it lets through and the error to send for one it refuses.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(limiter.count("10.0.0.2"), std::nullopt) << i;
  const auto refused = limiter.count("10.0.0.2");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, Error::make("rate_limited", "Troppe richieste. Attendi un minuto."));
  EXPECT_EQ(limiter.count("10.0.0.3"), std::nullopt) << "other clients go on";
  // The window opened at 1,000,000: at 1,000,059 it still holds, and at 1,000,060 the count starts
  // afresh. The refused request at 59 s does not prolong it.
  now += 59;
  EXPECT_TRUE(limiter.count("10.0.0.2")) << "still the same window";
  now += 1;
  EXPECT_EQ(limiter.count("10.0.0.2"), std::nullopt) << "a new window opens at 60 s";
  // Starts at 1 because the call above already used one of the 600; 599 more fill the new window.
  for (int i = 1; i < 600; ++i) ASSERT_EQ(limiter.count("10.0.0.2"), std::nullopt) << i;
  EXPECT_TRUE(limiter.count("10.0.0.2"));
}

TEST(DeviceRateLimiter, TracksAtMostOneHundredAndOneClients) {
  std::uint64_t now = 1'000'000;
  DeviceRateLimiter limiter([&] { return now; });
  for (int i = 0; i < 101; ++i) ASSERT_EQ(limiter.count(fmt::format("10.0.1.{}", i)), std::nullopt) << i;
  const auto refused = limiter.count("10.0.2.1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, Error::make("rate_limited", "Attendi prima di riprovare."));
  EXPECT_EQ(limiter.count("10.0.1.0"), std::nullopt) << "known clients go on";
  EXPECT_EQ(limiter.count(""), Error::make("rate_limited", "Attendi prima di riprovare."))
      << "a request without an address is one more client";
  // The 101 windows are now 60 s old, so they make room for an address that was refused before.
  now += 60;
  EXPECT_EQ(limiter.count("10.0.2.1"), std::nullopt) << "old windows are dropped first";
}

TEST(DeviceRateLimiter, AWindowThatStartsAfterNowIsKept) {
  std::uint64_t now = 1'000'000;
  DeviceRateLimiter limiter([&] { return now; });
  for (int i = 0; i < 600; ++i) ASSERT_EQ(limiter.count("k"), std::nullopt);
  // The window starts at 1,000,000 and now is 996,400. In unsigned arithmetic now minus start
  // wraps to a huge age, which would drop the window and let a full client start again.
  now -= 3600;  // the clock went back
  EXPECT_TRUE(limiter.count("k")) << "the window is kept, not pruned";
}

TEST(DeviceErrorResponse, MapsCodesToStatusesWithTheJsonBody) {
  struct Case {
    const char* code;
    int status;
  };
  const Case cases[] = {{"conflict", 409}, {"forbidden", 403},        {"unauthorized", 401},
                        {"rate_limited", 429}, {"too_many_device_streams", 429},
                        {"invalid_input", 400}, {"app_not_installed", 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto response = device_error_response(Error::make(c.code, "Testo \"citato\"."));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, std::string(R"({"code":")") + c.code + R"(","error":"Testo \"citato\"."})");
    // Content-Type is the only header here; the security headers are the layer's to add.
    EXPECT_THAT(response.headers, ::testing::ElementsAre(std::pair<std::string, std::string>(
                                      "Content-Type", "application/json")));
  }
}

// The layer in front of a small router: a JSON echo, an event stream, an
// index page and 404 for the rest.
class DeviceSecurityLayerTest : public HttpsServerTest {
 protected:
  void SetUp() override {
    auto opened = Workspace::open(dir_ / "ws", {.credentials = std::make_shared<tesmora::testing::MemoryCredentialStore>()});
    ASSERT_THAT(opened, Succeeds());
    workspace_ = *opened;
    start();
  }

  // The handler holds state by shared pointer, so it sees the origin although that is set after
  // serve. No request may be sent before start returns, as the origin is not set until then.
  void start() {
    auto state = std::make_shared<DeviceApiState>();
    state->workspace = workspace_;
    state->limiter = std::make_shared<DeviceRateLimiter>([this] { return now_.load(); });
    serve([this, state](HttpRequest& request) {
      return device_security_layer(*state, request, [this](HttpRequest& inner) { return route(inner); });
    });
    state->origin = "https://" + host();
    phone_ = std::make_unique<PhoneClient>(state->origin, certificate());
  }

  HttpResponse route(HttpRequest& request) {
    // Counted before the path is looked at, so 0 means the layer answered by itself, while a 404
    // still counts as routed.
    ++routed_;
    if (request.path == "/api/echo") {
      auto body = device_json_body(request);
      // The error becomes the response: the tests below expect 415 for another content type and
      // 400 for a body that is not readable JSON.
      if (!body) return body.error();
      HttpResponse response;
      response.body = nlohmann::json{{"echo", *body}}.dump();
      response.set_header("Content-Type", "application/json");
      response.set_header("Cache-Control", "max-age=60");  // replaced by the layer
      return response;
    }
    if (request.path == "/api/events") {
      HttpResponse response;
      response.set_header("Content-Type", "text/event-stream");
      response.stream = [](StreamSink& sink) { sink.write(": keep-alive\n\n"); };
      return response;
    }
    if (request.path == "/") return HttpResponse::text(200, "index");
    return HttpResponse::text(404, "Not found.");
  }

  // With present false none of the four headers may appear; with present true all four must, three
  // of them with the exact value.
  static void expect_security_headers(const PhoneAnswer& answer, bool present) {
    for (const char* name : kSecurityHeaders) EXPECT_EQ(answer.has_header(name), present) << name;
    if (present) {
      for (const auto& [name, value] : answer.headers) {
        if (name == "cache-control") { EXPECT_EQ(value, "no-store"); }
        if (name == "referrer-policy") { EXPECT_EQ(value, "no-referrer"); }
        if (name == "x-content-type-options") { EXPECT_EQ(value, "nosniff"); }
      }
    }
  }

  std::shared_ptr<Workspace> workspace_;
  std::atomic<std::uint64_t> now_{1'000'000};
  std::atomic<int> routed_{0};
  std::unique_ptr<PhoneClient> phone_;
};

TEST_F(DeviceSecurityLayerTest, HostOriginAndDeviceHeaderRules) {
  const std::string origin = "https://" + host();
  struct Case {
    const char* why;
    std::string path;
    PhoneClient::Extra extra;
    long status;
    std::string body;
  };
  // Two texts, so a case shows which rule refused it and not just the status.
  const std::string wrong_origin = R"({"code":"forbidden","error":"Origine non autorizzata."})";
  const std::string no_device = R"({"code":"forbidden","error":"Richiesta dispositivo non autorizzata."})";
  const Case cases[] = {
      {"the interface's own host and origin", "/", {}, 200, "index"},
      {"no Origin", "/", {.origin_header = false}, 200, "index"},
      {"host without port", "/", {.headers = {{"Host", "127.0.0.1"}}}, 403, wrong_origin},
      {"localhost", "/", {.headers = {{"Host", "localhost:" + std::to_string(port())}}}, 403, wrong_origin},
      {"http origin", "/", {.headers = {{"Origin", "http://" + host()}}, .origin_header = false}, 403, wrong_origin},
      {"origin of another port",
       "/",
       {.headers = {{"Origin", "https://127.0.0.1:1"}}, .origin_header = false},
       403,
       wrong_origin},
      {"origin of other bytes counts as absent",
       "/",
       {.headers = {{"Origin", "https://\xc3\xa9"}}, .origin_header = false},
       200,
       "index"},
      {"API without the device header", "/api/echo", {.device_header = false}, 403, no_device},
      {"API with device header true", "/api/echo", {.headers = {{"X-Tesmora-Device", "true"}}, .device_header = false},
       403, no_device},
      {"/api is not an API path", "/api", {.device_header = false}, 404, "Not found."},
      {"the index needs no device header", "/", {.device_header = false}, 200, "index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    routed_ = 0;
    const auto answer = phone_->get(c.path, c.extra);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // Only the 403 cases are stopped by the layer. The 404 for /api comes from route, so it is
    // counted and carries the headers.
    const bool refused = c.status == 403;
    EXPECT_EQ(routed_, refused ? 0 : 1);
    expect_security_headers(answer, !refused);
  }

  // A target naming another authority is refused although Host matches.
  EXPECT_THAT(exchange("GET https://127.0.0.2:" + std::to_string(port()) + "/ HTTP/1.1\r\nHost: " + host() +
                       "\r\nConnection: close\r\n\r\n"),
              AllOf(StartsWith("HTTP/1.1 403"), HasSubstr(wrong_origin)));
  EXPECT_THAT(exchange("GET " + origin + "/ HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 200"));
  // No Host at all (HTTP/1.0): refused.
  EXPECT_THAT(exchange("GET / HTTP/1.0\r\n\r\n"), StartsWith("HTTP/1.0 403"));
}

TEST_F(DeviceSecurityLayerTest, RouteAnswersStreamsAnd404sCarryTheHeadersAndJsonBodiesAreChecked) {
  const auto echoed = phone_->post_json("/api/echo", R"({"a":[1,2]})");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, R"({"echo":{"a":[1,2]}})");
  expect_security_headers(echoed, true);

  const auto stream = phone_->get("/api/events");
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.body, ": keep-alive\n\n");
  expect_security_headers(stream, true);

  const auto missing = phone_->get("/api/device/nope");
  EXPECT_EQ(missing.status, 404);
  expect_security_headers(missing, true);

  // The body is valid JSON; the content type alone makes it 415. The answer is made inside route
  // and therefore carries the headers.
  const auto plain = phone_->post("/api/echo", "{}", "text/plain", {});
  EXPECT_EQ(plain.status, 415);
  expect_security_headers(plain, true);
  const auto malformed = phone_->post_json("/api/echo", R"({"a":)");
  EXPECT_EQ(malformed.status, 400);
  expect_security_headers(malformed, true);
  // 400 KB of nesting is refused like any unreadable body; the next call is served.
  const auto deep = phone_->post_json("/api/echo", std::string(200'000, '[') + std::string(200'000, ']'));
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(deep.body, malformed.body);
  EXPECT_EQ(phone_->post_json("/api/echo", "[[1]]").body, R"({"echo":[[1]]})");

  // 2,000,001 bytes: refused before the route runs.
  routed_ = 0;
  // Unlike the 403 and 429 answers, this one carries the security headers although route did not
  // run.
  const auto too_large = phone_->post_json("/api/echo", std::string(kMaxDeviceBodyBytes + 1, ' '));
  EXPECT_EQ(too_large.status, 413);
  expect_security_headers(too_large, true);
  EXPECT_EQ(routed_, 0);
  // A 1 and 1,999,999 spaces make exactly the limit. JSON allows trailing white space, so the body
  // reads as the number 1.
  const auto at_limit = phone_->post_json("/api/echo", "1" + std::string(kMaxDeviceBodyBytes - 1, ' '));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, R"({"echo":1})");
}

TEST_F(DeviceSecurityLayerTest, TheSixHundredAndFirstApiRequestOfAMinuteIsRefused) {
  // now_ does not move, so the 600 requests share one window however long the loop takes. Unknown
  // paths under /api/ use up the allowance too.
  for (int i = 0; i < 600; ++i) {
    const auto answer = phone_->get("/api/nope");
    ASSERT_EQ(answer.status, 404) << i;
  }
  const auto refused = phone_->get("/api/nope");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"code":"rate_limited","error":"Troppe richieste. Attendi un minuto."})");
  expect_security_headers(refused, false);
  EXPECT_EQ(phone_->get("/").status, 200) << "other paths are not counted";
  now_ += 60;
  EXPECT_EQ(phone_->get("/api/nope").status, 404);
}

TEST_F(DeviceSecurityLayerTest, ARoomWorkspaceWhoseVexoWasRemovedServesNothing) {
  // The main store lists only other-vexo while the scope names removed-vexo, so the request is
  // refused before route runs, even for the index.
  tesmora::testing::write_vexo_store(dir_ / "main", {"other-vexo"});
  workspace_->set_room_scope({dir_ / "main", "removed-vexo"});
  routed_ = 0;
  const auto answer = phone_->get("/");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, R"({"code":"app_not_installed","error":"This Vexo was removed."})");
  expect_security_headers(answer, false);
  EXPECT_EQ(routed_, 0);
}

}  // namespace
}  // namespace tesmora::workspace::testing
