/*
 * Tests what a read of a connected service gives back and how it ends when the service refuses,
 * stalls or sends too much. A test saves a connection, scripts a fake's answers through its
 * switches, reads with read_in or read_data, then compares the reply with the fake's request log.
 * The log shows how far a read got: stopped before the network, after the sign-in, or at the
 * resource. The time limit is fixed when the fixture is constructed, so tests that need a shorter
 * one derive their own fixture. Switches have to be set before the read they shape.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/read_fixture.hpp"
#include "support/wait_until.hpp"

namespace tesmora::testing {
namespace {

// Adds page lists whose rows can be sized to the byte, which the tests of the two size limits
// depend on.
class ExtensionRead : public ServiceReads {
 protected:
  // The default is taken from a default-constructed AssistantSettings, so tests that don't pass a
  // limit follow the shipped one.
  explicit ExtensionRead(std::chrono::milliseconds service_request_timeout =
                             workspace::assistant::AssistantSettings{}.service_request_timeout)
      : ServiceReads(service_request_timeout) {}

  // Lets Umami's pages answer one item {"x": name, "y": 1} per name.
  void serve_pages(const std::vector<std::string>& names) {
    // An explicit array, because a default json value is null and an empty name list would then be
    // sent as null instead of [].
    nlohmann::json items = nlohmann::json::array();
    for (const auto& name : names) items.push_back({{"x", name}, {"y", 1}});
    umami.switches().set("/api/websites/w-1/metrics", {.body = items.dump()});
  }
  nlohmann::json read_pages() { return read_data({{"connection", "umami"}, {"resource", "pages"}, {"website_id", "w-1"}, {"days", 7}}); }
  // The compact row {"name":…,"views":1} whose text is exactly `bytes` long.
  static std::string name_for_row_of(std::size_t bytes) {
    // The row with an empty name, {"name":"","views":1}, takes 21 bytes, so a row of 20,000 bytes
    // needs a name of 19,979. The letter n needs no JSON escape, so one character adds exactly one
    // byte.
    return std::string(bytes - nlohmann::json{{"name", ""}, {"views", 1}}.dump().size(), 'n');
  }
};

// Umami is connected, but in "tavrimeno", so reading it from "personal" must fail just as a
// service that was never saved does. The empty logs show that both reads are refused before a
// request goes out, and the last read shows that the connection itself works.
TEST_F(ExtensionRead, ASpaceReadsOnlyItsOwnConnection) {
  connect_umami(false, "tavrimeno");
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* message;
  };
  const Case cases[] = {
      {"saved in another space", {{"connection", "umami"}, {"resource", "websites"}},
       "Connect this service in the selected space first."},
      {"never saved", {{"connection", "superset"}, {"resource", "charts"}},
       "Connect this service in the selected space first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = read_in(c.data, "personal");
    ASSERT_THAT(reply, FailsWith("connection_not_configured"));
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_TRUE(umami.server().requests().empty());
  EXPECT_TRUE(superset.server().requests().empty());
  EXPECT_THAT(read_in({{"connection", "umami"}, {"resource", "websites"}}, "tavrimeno"), Succeeds());
}

// The three texts are a cut object, an empty text and a deeply nested one. They share the error
// code of a service that was never connected; the message is what tells the user to reconnect, so
// it is compared too.
TEST_F(ExtensionRead, ASavedTextThatIsNotJsonAsksToReconnect) {
  for (const std::string& text : {std::string("{\"auth\":\"token\""), std::string(""), nested_json(257)}) {
    // Shortened so that the nested text doesn't flood a failure report.
    SCOPED_TRACE(text.substr(0, 20));
    save_raw("personal:umami", text);
    auto reply = read_in({{"connection", "umami"}, {"resource", "websites"}});
    ASSERT_THAT(reply, FailsWith("connection_not_configured"));
    EXPECT_EQ(reply.error().message, "Reconnect this service.");
  }
  EXPECT_TRUE(umami.server().requests().empty());
}

// An unknown resource is refused after the sign-in, not before it, so exactly one login request is
// expected per service. The exact comparison also needs a log that holds nothing from connecting.
TEST_F(ExtensionRead, EveryReadSignsInBeforeTheResourceIsLookedAt) {
  connect_superset(true);
  connect_umami(true);
  struct Case {
    const char* service;
    LoopbackServer* server;
    std::vector<std::string> requests;
    const char* message;
  };
  const Case cases[] = {
      {"superset", &superset.server(), {"POST /api/v1/security/login"}, "Choose dashboards, charts, or saved chart data."},
      {"umami", &umami.server(), {"POST /api/auth/login"}, "Choose websites, traffic, pages, or referrers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    auto reply = read_in({{"connection", c.service}, {"resource", "delete_all"}});
    ASSERT_THAT(reply, FailsWith("read_only"));
    EXPECT_EQ(reply.error().message, c.message);
    EXPECT_EQ(request_targets(*c.server), c.requests);
  }
  // A refused sign-in ends the read before the resource is read.
  umami.server().clear_log();
  // With a valid resource this time, the login must be the last request: no GET of the websites
  // may follow the 401.
  umami.switches().set("/api/auth/login", {.status = 401});
  EXPECT_THAT(read_in({{"connection", "umami"}, {"resource", "websites"}}), FailsWith("service_auth"));
  EXPECT_EQ(request_targets(umami.server()), std::vector<std::string>{"POST /api/auth/login"});
}

// Pins the whole reply. Fields that don't apply to a list of websites are null rather than absent,
// and project_id is echoed in the selection although Umami is the service read.
TEST_F(ExtensionRead, TheReplyHoldsTheDataItsTextAndThePublicConnection) {
  connect_umami();
  auto reply = read_in({{"connection", "umami"}, {"resource", "websites"}, {"project_id", "pr-9"}, {"days", 14}});
  ASSERT_THAT(reply, Succeeds());
  const nlohmann::json expected_data = {
      {"pagination", nullptr},
      {"period", nullptr},
      {"query_source", nullptr},
      {"resource", "websites"},
      {"rows", {{{"domain", "example.test"}, {"id", "w-1"}, {"name", "Example"}}}},
      {"selection", {{"chart_id", nullptr}, {"project_id", "pr-9"}, {"website_id", nullptr}}},
      {"selection_limited", false},
      {"service", "umami"},
      {"source", umami.origin() + "/"},
  };
  EXPECT_EQ((*reply)["data"], expected_data);
  // The text is the same data indented by two spaces. nlohmann::json keeps object keys sorted by
  // default, so the order written above doesn't affect the comparison.
  EXPECT_EQ((*reply)["content"], expected_data.dump(2));
  EXPECT_EQ((*reply)["truncated"], false);
  EXPECT_EQ((*reply)["connection"], "umami");
  const nlohmann::json& config = (*reply)["config"];
  EXPECT_EQ(config["auth"], "token");
  EXPECT_EQ(config["base_url"], umami.origin() + "/");
  EXPECT_EQ(config["username"], "");
  EXPECT_EQ(config["workspace"], "");
  // rfind with position 0 can match at the start alone, so this is a prefix test. The minutes and
  // seconds are left open.
  EXPECT_EQ(config["verified_at"].get<std::string>().rfind("2026-01-01T00:", 0), 0u);
  EXPECT_EQ((*reply)["read_at"].get<std::string>().size(), 24u);
}

// The limit includes its last byte: a row of 20,000 bytes is kept and one of 20,001 is skipped.
// Skipping doesn't end the walk, so the small row behind it still arrives, and selection_limited
// reports the gap.
TEST_F(ExtensionRead, ARowOverTwentyThousandBytesIsSkippedAndTheNextExamined) {
  connect_umami();
  const std::string at_limit = name_for_row_of(20'000);
  const std::string over_limit = name_for_row_of(20'001);
  ASSERT_EQ(nlohmann::json({{"name", at_limit}, {"views", 1}}).dump().size(), 20'000u);
  serve_pages({over_limit, at_limit, "/small"});
  const nlohmann::json data = read_pages();
  ASSERT_EQ(data["rows"].size(), 2u);
  EXPECT_EQ(data["rows"][0]["name"], at_limit);
  EXPECT_EQ(data["rows"][1]["name"], "/small");
  EXPECT_EQ(data["selection_limited"], true);

  // Without the oversized row nothing is left out, so both flags must be false; this shows that a
  // row exactly at the limit doesn't set them.
  serve_pages({at_limit, "/small"});
  auto whole = read_in({{"connection", "umami"}, {"resource", "pages"}, {"website_id", "w-1"}, {"days", 7}});
  ASSERT_THAT(whole, Succeeds());
  EXPECT_EQ((*whole)["data"]["rows"].size(), 2u);
  EXPECT_EQ((*whole)["truncated"], false);
  EXPECT_EQ((*whole)["data"]["selection_limited"], false);
}

// Two rows of 15,000 bytes pass the limit on a single row but together exceed 28,000. Unlike an
// oversized row, reaching this limit ends the walk.
TEST_F(ExtensionRead, TheDataObjectStopsAtTwentyEightThousandBytes) {
  connect_umami();
  const std::string big = name_for_row_of(15'000);
  serve_pages({big, big, "/small"});
  auto reply = read_in({{"connection", "umami"}, {"resource", "pages"}, {"website_id", "w-1"}, {"days", 7}});
  ASSERT_THAT(reply, Succeeds());
  ASSERT_EQ((*reply)["data"]["rows"].size(), 1u);  // the small third row is never examined
  EXPECT_EQ((*reply)["truncated"], true);
  EXPECT_EQ((*reply)["data"]["selection_limited"], true);

  // The data object is measured whole, after each appended row: exactly
  // 28,000 bytes keeps the second row, one byte more drops it.
  serve_pages({big, "x"});
  const std::size_t with_short_second = read_pages().dump().size();
  ASSERT_LT(with_short_second, 28'000u);
  // The measured object already holds a one-letter name, hence the 1. If it measured 15,300 bytes,
  // the name would get 12,701 letters, adding 12,700 bytes and reaching 28,000 exactly. Measuring
  // first keeps the test independent of the length of the origin, which is part of the data.
  const std::string second(1 + 28'000 - with_short_second, 'x');
  for (const auto& [name, kept] : {std::pair{second, 2u}, std::pair{second + "x", 1u}}) {
    SCOPED_TRACE(name.size());
    serve_pages({big, name});
    const nlohmann::json data = read_pages();
    EXPECT_EQ(data["rows"].size(), kept);
    if (kept == 2u) {
      EXPECT_EQ(data.dump().size(), 28'000u);
    }
    EXPECT_EQ(data["selection_limited"], kept == 1u);
  }
}

// The bystander logs whatever reaches it, so its empty log proves that neither the request nor the
// token in it was carried to the other origin. The single request at Plane also rules out a retry.
TEST_F(ExtensionRead, ARedirectToAnotherOriginIsNotFollowed) {
  connect_plane();
  plane.switches().set("/api/v1/workspaces/acme/projects/",
                       {.status = 302, .location = bystander.origin() + "/api/v1/workspaces/acme/projects/"});
  EXPECT_THAT(read_in({{"connection", "plane"}, {"resource", "projects"}}), FailsWith("service_unavailable"));
  EXPECT_EQ(plane.server().requests().size(), 1u);
  EXPECT_TRUE(bystander.requests().empty());
}

TEST_F(ExtensionRead, ANeverEndingBodyStopsAtTheSizeLimit) {
  connect_umami();
  // An interval of zero sends chunks without a pause, so the size limit is reached before the time
  // limit.
  umami.switches().set("/api/websites", {.endless_interval = std::chrono::milliseconds(0)});
  auto reply = read_in({{"connection", "umami"}, {"resource", "websites"}});
  ASSERT_THAT(reply, FailsWith("provider_response_size"));
  EXPECT_EQ(reply.error().message, "The provider response is too large.");
}

// The assistant's limit on a service request set to two seconds, so that a
// read waits for it rather than for the shipped thirty.
class ExtensionReadShortLimit : public ExtensionRead {
 protected:
  ExtensionReadShortLimit() : ExtensionRead(std::chrono::seconds(2)) {}
};

TEST(ExtensionServiceLimit, TheShippedLimitIsThirtySeconds) {
  EXPECT_EQ(workspace::assistant::AssistantSettings{}.service_request_timeout, std::chrono::seconds(30));
}

// At 16 bytes per half second about 64 bytes arrive in two seconds, far from a size limit. Data
// keeps coming well within the limit, so a timeout that restarted with each chunk would not fire:
// the limit has to cover the whole request.
TEST_F(ExtensionReadShortLimit, ANeverEndingSlowBodyStopsAtTheAssistantsLimit) {
  connect_umami();
  umami.switches().set("/api/websites", {.endless_interval = std::chrono::milliseconds(500), .endless_chunk_bytes = 16});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(read_in({{"connection", "umami"}, {"resource", "websites"}}), FailsWith("provider_network"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1'900));
  // Under the shipped thirty seconds: the assistant's setting is the limit.
  EXPECT_LT(waited, std::chrono::seconds(25));
}

// Reads that stall until the assistant's limit, long enough that the reads
// the test makes meanwhile find them still waiting on a loaded machine.
class ExtensionReadStalled : public ExtensionRead {
 protected:
  ExtensionReadStalled() : ExtensionRead(std::chrono::seconds(4)) {}
};

TEST_F(ExtensionReadStalled, SlowReadsInOneSpaceKeepNoOtherSpaceWaiting) {
  // The Umami of "personal" stops answering; "tavrimeno" saved an Umami of
  // its own, which works.
  UmamiFake other;
  other.configure({.api_token = kUmamiToken});
  connect_umami();
  ASSERT_THAT(connect({{"connection", "umami"}, {"base_url", other.origin()}, {"auth", "token"}, {"token", kUmamiToken}},
                      "tavrimeno"),
              Succeeds());
  umami.switches().set("/api/websites", {.stall = true});
  const nlohmann::json websites = {{"connection", "umami"}, {"resource", "websites"}};
  std::vector<Result<nlohmann::json>> slow(2);
  std::vector<std::thread> readers;
  // The vector has its final size before the threads start, so the element each thread writes to
  // stays in place.
  for (auto& reply : slow) readers.emplace_back([&] { reply = read_in(websites, "personal"); });
  const auto stalled = [&] {
    const auto requests = umami.server().requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/websites"; });
  };
  // Kept in a variable and asserted after the joins: a fatal assertion here would leave the test
  // while the threads are joinable, and destroying them would terminate the program.
  const bool both_wait = wait_until(std::chrono::seconds(10), [&] { return stalled() == 2; });

  // Both take their permits first thing, while the two still wait.
  const auto third = read_in(websites, "personal");
  const auto working = read_in(websites, "tavrimeno");
  for (auto& reader : readers) reader.join();
  ASSERT_TRUE(both_wait);
  EXPECT_THAT(working, Succeeds());
  ASSERT_THAT(third, FailsWith("service_busy"));
  EXPECT_EQ(third.error().message,
            "Tesmora is still waiting for this service to answer earlier reads. Try again when they finish.");
  // Still two, so the third read was refused without reaching Umami.
  EXPECT_EQ(stalled(), 2);
  for (const auto& reply : slow) EXPECT_THAT(reply, FailsWith("provider_network"));
}

TEST_F(ExtensionRead, NoReplyCarriesTheCredentials) {
  // The fixture checks every reply and error for the saved token, the
  // password and the session tokens; these reads pass them all around.
  connect_superset(true);
  connect_umami(true);
  connect_plane();
  // The refused answer quotes a session token in its message, so an error that passed the
  // service's own words on would be caught.
  umami.switches().set("/api/websites", {.status = 400, .body = R"({"message":"bad um-session-2"})"});
  EXPECT_THAT(read_in({{"connection", "umami"}, {"resource", "websites"}}), FailsWith("service_selection"));
  EXPECT_THAT(read_in({{"connection", "superset"}, {"resource", "dashboards"}}), Succeeds());
  EXPECT_THAT(read_in({{"connection", "plane"}, {"resource", "projects"}}), Succeeds());
  expect_no_secret_on_disk();
}

}  // namespace
}  // namespace tesmora::testing
