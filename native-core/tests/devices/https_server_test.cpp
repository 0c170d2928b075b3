#include "workspace/devices/https_server.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices/https_fixture.hpp"
#include "support/h2_client.hpp"
#include "workspace/devices/room_choice.hpp"

namespace tesmora::workspace::testing {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::alpn_wire;
using tesmora::testing::closed_within;
using tesmora::testing::H2Client;
using tesmora::testing::tcp_connect;
using tesmora::testing::TlsProbeOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

HttpResponse hello(HttpRequest&) { return HttpResponse::text(200, "hello"); }

// Reads the body and answers with it, or with what reading it gave.
HttpResponse echo_body(HttpRequest& request) {
  switch (request.read_body()) {
    case BodyStatus::read:
      return HttpResponse::text(200, "got " + request.body);
    case BodyStatus::too_large:
      return HttpResponse::text(413, "too large");
    case BodyStatus::busy:
      return HttpResponse::text(503, "busy");
    case BodyStatus::failed:
      break;
  }
  return HttpResponse::text(400, "failed");
}

std::string get_request(const std::string& host, const std::string& path = "/", bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

TEST_F(HttpsServerTest, ServesTls12OrNewerWithH2FirstThenHttp11) {
  serve(hello);
  // Trusting only the set's authority, the address verifies as an IP name.
  auto verified = probe({.expected_ip = "127.0.0.1", .alpn_wire = alpn_wire({"http/1.1", "h2"})});
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->verify_result(), X509_V_OK);
  EXPECT_EQ(verified->alpn(), "h2") << "the server's preference wins";
  struct Offer {
    std::string wire;
    const char* selected;
  };
  for (const auto& [wire, selected] : {Offer{alpn_wire({"h2"}), "h2"}, Offer{alpn_wire({"http/1.1"}), "http/1.1"},
                                       Offer{alpn_wire({"spdy/3.1", "http/1.0"}), ""}}) {
    SCOPED_TRACE(selected);
    auto offered = probe({.alpn_wire = wire});
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->alpn(), selected);
  }

  EXPECT_FALSE(probe({.max_version = TLS1_1_VERSION}));
  EXPECT_TRUE(probe({.min_version = TLS1_2_VERSION, .max_version = TLS1_2_VERSION}));
  EXPECT_TRUE(probe({.min_version = TLS1_3_VERSION}));

  // TLS 1.2 agrees on AEAD suites only.
  struct Suites {
    const char* list;
    bool accepted;
  };
  for (const auto& [list, accepted] : {Suites{"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", true},
                                       Suites{"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
                                       Suites{"ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA", false},
                                       Suites{"ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384", false},
                                       Suites{"AES128-GCM-SHA256:AES256-SHA", false}}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(probe({.max_version = TLS1_2_VERSION, .cipher_list = list}) != nullptr, accepted);
  }

  EXPECT_THAT(exchange(get_request(host())), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), HasSubstr("\r\n\r\nhello")));
}

TEST_F(HttpsServerTest, SlowClientsAreClosedAtTheirDeadlines) {
  serve(hello, {.handshake_timeout = 400ms, .head_timeout = 600ms});

  // TCP without TLS: closed when the handshake deadline passes.
  const int silent = tcp_connect("127.0.0.1", port());
  ASSERT_GE(silent, 0);
  auto started = Clock::now();
  EXPECT_FALSE(closed_within(silent, 200ms));
  EXPECT_TRUE(closed_within(silent, 2s));
  EXPECT_GE(Clock::now() - started, 350ms);
  ::close(silent);

  // A head trickled a byte every 100 ms: closed at the head deadline
  // although bytes keep arriving, with no answer.
  auto trickle = probe();
  ASSERT_TRUE(trickle);
  const std::string head = get_request(host()) + "X-Padding: " + std::string(100, 'p');
  started = Clock::now();
  std::size_t sent = 0;
  while (sent < head.size() && Clock::now() - started < 3s && trickle->send(head.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(100ms);
  }
  const auto elapsed = Clock::now() - started;
  EXPECT_LT(sent, head.size());
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 3s);
  bool closed = false;
  EXPECT_EQ(trickle->read_until_close(1s, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(HttpsServerTest, TheFirstRequestHasAShortDeadlineAndLaterOnesTheirOwn) {
  serve(hello, {.first_request_timeout = 500ms});
  // The handshake done, no request: closed at the first request's deadline.
  // (TLS 1.2: a TLS 1.3 session ticket would read as the end here.)
  auto silent = probe({.max_version = TLS1_2_VERSION});
  ASSERT_TRUE(silent);
  const auto started = Clock::now();
  bool closed = false;
  silent->read_until_close(250ms, &closed);
  EXPECT_FALSE(closed);
  silent->read_until_close(3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - started, 3s);

  // A kept-alive connection waits for its next request the head deadline.
  auto kept = probe();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->send(get_request(host(), "/", /*close=*/false)));
  ASSERT_TRUE(kept->read_until("hello", 2s));
  kept->read_until_close(1s, &closed);
  EXPECT_FALSE(closed);
  ASSERT_TRUE(kept->send(get_request(host())));
  EXPECT_TRUE(kept->read_until("hello", 2s));
}

TEST_F(HttpsServerTest, HeadAnswersTheHeadWithoutTheBody) {
  std::atomic<bool> streamed{false};
  serve([&](HttpRequest& request) {
    if (request.path != "/stream") return HttpResponse::text(200, "hello");
    HttpResponse response;
    response.stream = [&](StreamSink& sink) {
      streamed = true;
      sink.write("tick\n");
    };
    return response;
  });
  // A pipelined GET behind the HEAD reads its own answer.
  auto client = probe();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send("HEAD / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n" + get_request(host())));
  const std::string answers = client->read_until_close(3s);
  const auto head_end = answers.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_THAT(answers.substr(0, head_end), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), HasSubstr("Content-Length: 5")));
  EXPECT_THAT(answers.substr(head_end + 4), AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), ::testing::EndsWith("\r\n\r\nhello")));

  const std::string stream_head = exchange("HEAD /stream HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(stream_head, AllOf(StartsWith("HTTP/1.1 200 OK\r\n"), ::testing::EndsWith("\r\n\r\n")));
  EXPECT_FALSE(streamed);
}

TEST_F(HttpsServerTest, ConnectionCapsRefuseExtraConnectionsButServeOtherClients) {
  serve(hello);
  // 16 silent connections from 127.0.0.1 fill that address's share.
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(tcp_connect("127.0.0.1", port(), "127.0.0.1"));
  for (const int fd : idle) ASSERT_GE(fd, 0);
  const int extra = tcp_connect("127.0.0.1", port(), "127.0.0.1");
  EXPECT_TRUE(closed_within(extra, 1s));
  ::close(extra);
  EXPECT_FALSE(closed_within(idle.front(), 100ms));

  // Another client is answered without waiting for the idle ones' 10 s head deadline.
  const auto started = Clock::now();
  EXPECT_THAT(exchange(get_request(host()), {.source = "127.0.0.2"}), HasSubstr("hello"));
  EXPECT_LT(Clock::now() - started, 5s);

  // 64 in all: the 65th connection, from yet another address, takes the
  // place of the oldest waiting one and is served.
  for (int a = 3; a <= 5; ++a)
    for (int i = 0; i < 16; ++i) idle.push_back(tcp_connect("127.0.0.1", port(), fmt::format("127.0.0.{}", a)));
  ASSERT_EQ(idle.size(), 64u);
  for (const int fd : idle) ASSERT_GE(fd, 0);
  EXPECT_THAT(exchange(get_request(host()), {.source = "127.0.0.9"}), HasSubstr("hello"));
  EXPECT_TRUE(closed_within(idle.front(), 1s));
  for (auto fd = idle.begin() + 1; fd != idle.end(); ++fd) EXPECT_FALSE(closed_within(*fd, 0ms));
  for (const int fd : idle) ::close(fd);
}

TEST_F(HttpsServerTest, AFullTableMakesRoomFromTheHighestScoringAddressButNeverFromTrustedConnections) {
  serve(
      [](HttpRequest& request) {
        if (request.path == "/trust") request.trust_connection();
        return HttpResponse::text(200, request.connection_trusted ? "trusted" : "hello");
      },
      {.max_connections_per_address = 4, .max_connections = 8});
  // 127.0.0.2: a trusted connection, then three idle ones; 127.0.0.3: four idle.
  auto trusted = probe({.source = "127.0.0.2"});
  ASSERT_TRUE(trusted);
  ASSERT_TRUE(trusted->send(get_request(host(), "/trust", /*close=*/false)));
  ASSERT_TRUE(trusted->read_until("trusted", 2s));
  std::vector<int> second, third;
  for (int i = 0; i < 3; ++i) second.push_back(tcp_connect("127.0.0.1", port(), "127.0.0.2"));
  for (int i = 0; i < 4; ++i) third.push_back(tcp_connect("127.0.0.1", port(), "127.0.0.3"));
  for (const int fd : second) ASSERT_GE(fd, 0);
  for (const int fd : third) ASSERT_GE(fd, 0);

  // Each new connection takes the place of an idle connection: first of
  // the address holding the most (127.0.0.3, 4 against 3), which then
  // scores for it, so its connections go next, however few it holds and
  // however old the others are; once they are gone its own new connection
  // is refused rather than take another address's place; a newcomer of an
  // unscored address then takes the oldest of the largest holder (127.0.0.2).
  struct Step {
    const char* source;
    int evicted;  // -1: the newcomer is refused
  };
  std::vector<int> newcomers;
  for (const auto& [source, evicted] : {Step{"127.0.0.4", third[0]}, Step{"127.0.0.4", third[1]},
                                        Step{"127.0.0.5", third[2]}, Step{"127.0.0.5", third[3]},
                                        Step{"127.0.0.3", -1}, Step{"127.0.0.6", second[0]}}) {
    const int newcomer = tcp_connect("127.0.0.1", port(), source);
    ASSERT_GE(newcomer, 0);
    if (evicted < 0) {
      EXPECT_TRUE(closed_within(newcomer, 1s)) << source;
      ::close(newcomer);
      continue;
    }
    newcomers.push_back(newcomer);
    EXPECT_TRUE(closed_within(evicted, 1s)) << source;
    EXPECT_FALSE(closed_within(newcomer, 100ms)) << source;
  }
  for (int fd : {second[1], second[2]}) EXPECT_FALSE(closed_within(fd, 0ms));
  for (int fd : newcomers) EXPECT_FALSE(closed_within(fd, 0ms));
  // The trusted connection was never a candidate and still serves.
  ASSERT_TRUE(trusted->send(get_request(host(), "/")));
  EXPECT_TRUE(trusted->read_until("trusted", 2s));
  for (const auto* fds : {&second, &third, &newcomers})
    for (const int fd : *fds) ::close(fd);
}

TEST(RoomChoiceTest, TheHighestScoreGoesFirstThenTheLargestHolderThenTheOldest) {
  struct Case {
    const char* name;
    std::vector<RoomCandidate> oldest_first;
    std::uint32_t newcomer_score;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"the highest score, though younger and of a smaller holder",
       {{"a", 0, true}, {"a", 0, true}, {"b", 3, true}}, 0, 2},
      {"equal scores: the largest holder", {{"a", 1, true}, {"b", 1, true}, {"b", 1, true}}, 0, 1},
      {"equal scores and holdings: the oldest", {{"a", 1, true}, {"b", 1, true}}, 0, 0},
      {"holdings count evictable connections only",
       {{"a", 0, false}, {"a", 0, false}, {"b", 0, true}, {"a", 0, true}}, 0, 2},
      {"never a trusted or working connection, whatever its score", {{"a", 9, false}, {"b", 0, true}}, 0, 1},
      {"none evictable", {{"a", 0, false}}, 0, std::nullopt},
      {"a newcomer scoring higher is refused", {{"a", 1, true}, {"b", 2, true}}, 3, std::nullopt},
      {"a newcomer scoring the same takes the place", {{"a", 1, true}, {"b", 2, true}}, 2, 1},
  };
  for (const auto& [name, oldest_first, newcomer_score, chosen] : cases)
    EXPECT_EQ(choose_room(oldest_first, newcomer_score), chosen) << name;
}

TEST(RoomChoiceTest, ScoresHalveEveryHalfLifeAndTheLeastRecentAddressMakesRoom) {
  AddressScores scores;
  const auto start = AddressScores::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 4; ++i) scores.add("10.0.0.1", start);
  EXPECT_EQ(scores.score("10.0.0.1", start), 4u);
  EXPECT_EQ(scores.score("10.0.0.1", start + AddressScores::kHalfLife - 1ms), 4u);
  EXPECT_EQ(scores.score("10.0.0.1", start + 2 * AddressScores::kHalfLife), 1u);
  scores.add("10.0.0.1", start + AddressScores::kHalfLife);  // 2 + 1
  EXPECT_EQ(scores.score("10.0.0.1", start + AddressScores::kHalfLife), 3u);
  EXPECT_EQ(scores.score("10.0.0.2", start), 0u);

  for (std::size_t i = 1; i < AddressScores::kMaxAddresses; ++i)
    scores.add(fmt::format("10.1.{}.{}", i / 256, i % 256), start + 2 * AddressScores::kHalfLife);
  EXPECT_EQ(scores.size(), AddressScores::kMaxAddresses);
  scores.add("10.0.0.2", start + 2 * AddressScores::kHalfLife);
  EXPECT_EQ(scores.size(), AddressScores::kMaxAddresses);
  EXPECT_EQ(scores.score("10.0.0.1", start + 2 * AddressScores::kHalfLife), 0u) << "scored longest ago: dropped";
  EXPECT_EQ(scores.score("10.0.0.2", start + 2 * AddressScores::kHalfLife), 1u);
}

TEST_F(HttpsServerTest, StopFreesThePortAtOnceAndEndsConnectionsWithinTheGrace) {
  std::atomic<bool> stream_ended{false};
  serve([&](HttpRequest& request) {
    if (request.path != "/stream") return HttpResponse::text(200, "hello");
    HttpResponse response;
    response.stream = [&](StreamSink& sink) {
      while (sink.write("tick\n") && sink.wait_for(50ms)) {
      }
      stream_ended = true;
    };
    return response;
  });
  auto idle = probe();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->send(get_request(host(), "/", /*close=*/false)));
  ASSERT_TRUE(idle->read_until("hello", 2s));
  auto idle_h2 = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(idle_h2);
  ASSERT_EQ(idle_h2->await(idle_h2->submit("GET", host(), "/")).body, "hello");
  auto stream_h2 = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(stream_h2);
  const auto h2_ticks = stream_h2->submit("GET", host(), "/stream");
  ASSERT_TRUE(stream_h2->run_until([&] { return stream_h2->answer(h2_ticks).body.starts_with("tick"); }, 2s));
  auto stream = probe();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->send(get_request(host(), "/stream")));
  std::string seen;
  ASSERT_TRUE(stream->read_until("tick", 2s, &seen));
  EXPECT_THAT(seen, HasSubstr("Transfer-Encoding: chunked"));

  const auto started = Clock::now();
  server_->stop();
  EXPECT_LT(Clock::now() - started, 500ms);
  // The port is free again: a new listener binds it at once.
  auto again = HttpsServer::create("127.0.0.1", static_cast<std::uint16_t>(port()), set_["chain"].get<std::string>(),
                                   set_["key"].get<std::string>(), {}, hello);
  EXPECT_TRUE(again.has_value());

  bool closed = false;
  idle->read_until_close(1s, &closed);
  EXPECT_TRUE(closed) << "a connection waiting for a request closes at once";
  EXPECT_TRUE(idle_h2->run_until([&] { return idle_h2->ended(); }, 1s)) << "so does an HTTP/2 one";
  stream->read_until_close(4s, &closed);
  EXPECT_TRUE(closed);
  const auto stream_time = Clock::now() - started;
  EXPECT_GE(stream_time, 1500ms);
  EXPECT_LT(stream_time, 4500ms);
  EXPECT_TRUE(stream_h2->run_until([&] { return stream_h2->ended(); }, 2s)) << "an HTTP/2 stream within the grace too";
  EXPECT_TRUE(server_->wait_stopped(3s));
  EXPECT_TRUE(stream_ended);
}

TEST_F(HttpsServerTest, BodiesAreReadOnlyWhenAskedAndWithinTheirCap) {
  std::atomic<int> handled{0};
  serve(
      [&](HttpRequest& request) {
        ++handled;
        if (request.path == "/ignore") return HttpResponse::text(200, "ignored");
        return echo_body(request);
      },
      {.max_body_bytes = 10});
  const auto post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  // A body read in full leaves the connection ready for the next request.
  EXPECT_THAT(exchange(post("/", "0123456789") + get_request(host(), "/ignore")),
              AllOf(HasSubstr("got 0123456789"), HasSubstr("ignored")));
  EXPECT_THAT(exchange(post("/", "01234567890")), StartsWith("HTTP/1.1 413"));
  const std::string chunked = "POST / HTTP/1.1\r\nHost: " + host() +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n";
  EXPECT_THAT(exchange(chunked), StartsWith("HTTP/1.1 413"));
  // An unread body ends the connection after the answer: the request
  // behind it is never taken for a new one.
  handled = 0;
  const std::string answer = exchange(post("/ignore", "GET / HTTP/1.1\r\n\r\n"));
  EXPECT_THAT(answer, HasSubstr("Connection: close"));
  EXPECT_EQ(handled, 1);
  // An oversized head is refused before any handler.
  const std::string big_head = "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n";
  EXPECT_THAT(exchange(big_head), StartsWith("HTTP/1.1 431"));
  EXPECT_EQ(handled, 1);
}

std::string field(const H2Client::Answer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return "(none)";
}

TEST_F(HttpsServerTest, Http2ServesTheSameHandlerWithTheSameLimits) {
  constexpr int kParallel = 16;
  std::mutex mu;
  std::condition_variable all_in;
  int inside = 0;
  std::atomic<int> handled{0};
  serve(
      [&](HttpRequest& request) {
        ++handled;
        if (request.path == "/parallel") {
          // Answers only once all of them run at the same time.
          std::unique_lock lock(mu);
          ++inside;
          all_in.notify_all();
          const bool together = all_in.wait_for(lock, 5s, [&] { return inside >= kParallel; });
          return HttpResponse::text(200, together ? "together" : "alone");
        }
        if (request.path == "/stream") {
          HttpResponse response;
          response.set_header("Content-Type", "text/event-stream");
          response.stream = [](StreamSink& sink) {
            for (int i = 0; i < 3 && sink.write("tick\n"); ++i) {
            }
          };
          return response;
        }
        if (request.method == "POST") return echo_body(request);
        HttpResponse response = HttpResponse::text(200, fmt::format("{} {} v{} {}", request.method, request.authority,
                                                                    request.version, request.query));
        response.set_header("X-Answer", "yes");
        response.set_header("Connection", "close");
        return response;
      },
      {.max_body_bytes = 10, .untrusted_request_threads = kParallel});
  auto client = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(client);

  const auto& got = client->await(client->submit("GET", host(), "/?a=1"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "GET " + host() + " v20 a=1");
  EXPECT_EQ(field(got, "x-answer"), "yes");
  EXPECT_EQ(field(got, "connection"), "(none)") << "HTTP/1.1 connection fields are not sent";
  EXPECT_EQ(field(got, "content-length"), std::to_string(got.body.size()));

  const auto& head = client->await(client->submit("HEAD", host(), "/"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(field(head, "content-length"), std::to_string(("HEAD " + host() + " v20 ").size()));

  struct Post {
    std::string body;
    H2Client::Fields headers;
    int status;
    std::string answer;
  };
  for (const auto& post : {Post{"0123456789", {}, 200, "got 0123456789"}, Post{"01234567890", {}, 413, "too large"},
                           Post{"", {{"content-length", "11"}}, 413, "too large"}}) {
    SCOPED_TRACE(post.body);
    const auto& answer = client->await(client->submit("POST", host(), "/echo", post.headers, post.body));
    EXPECT_EQ(answer.status, post.status);
    EXPECT_EQ(answer.body, post.answer);
  }

  const auto& streamed = client->await(client->submit("GET", host(), "/stream"));
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body, "tick\ntick\ntick\n");
  EXPECT_EQ(field(streamed, "content-length"), "(none)");

  // The streams of one connection are served at the same time.
  std::vector<std::int32_t> parallel;
  for (int i = 0; i < kParallel; ++i) parallel.push_back(client->submit("GET", host(), "/parallel"));
  for (const auto id : parallel) EXPECT_EQ(client->await(id).body, "together");
  EXPECT_FALSE(client->ended());

  // A header list over the head cap ends the connection before any handler.
  handled = 0;
  client->submit("GET", host(), "/", {{"x-big", std::string(20000, 'b')}});
  EXPECT_TRUE(client->run_until([&] { return client->ended(); }, 5s));
  EXPECT_EQ(client->goaway(), NGHTTP2_ENHANCE_YOUR_CALM);
  EXPECT_EQ(handled, 0);
}

TEST_F(HttpsServerTest, Http2ConnectionsHaveTheFirstRequestAndIdleDeadlines) {
  serve(hello, {.first_request_timeout = 500ms, .head_timeout = 800ms});
  auto silent = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->run_until([&] { return silent->ended(); }, 250ms));
  EXPECT_TRUE(silent->run_until([&] { return silent->ended(); }, 3s));

  auto kept = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->await(kept->submit("GET", host(), "/")).body, "hello");
  EXPECT_EQ(kept->await(kept->submit("GET", host(), "/")).body, "hello");
  EXPECT_TRUE(kept->run_until([&] { return kept->ended(); }, 3s)) << "idle after its requests";
}

TEST_F(HttpsServerTest, AnIdleHttp2ConnectionMakesRoomUnlessTrusted) {
  serve(
      [](HttpRequest& request) {
        if (request.path == "/trust") request.trust_connection();
        return HttpResponse::text(200, request.connection_trusted ? "trusted" : "hello");
      },
      {.max_connections_per_address = 4, .max_connections = 4});
  // 127.0.0.2: a trusted and an idle HTTP/2 connection, then an idle TCP one;
  // 127.0.0.3: one idle TCP connection. The table is full.
  auto trusted = H2Client::connect("127.0.0.1", port(), {.source = "127.0.0.2", .trusted_pem = certificate()});
  ASSERT_TRUE(trusted);
  ASSERT_EQ(trusted->await(trusted->submit("GET", host(), "/trust")).body, "trusted");
  auto idle = H2Client::connect("127.0.0.1", port(), {.source = "127.0.0.2", .trusted_pem = certificate()});
  ASSERT_TRUE(idle);
  ASSERT_EQ(idle->await(idle->submit("GET", host(), "/")).body, "hello");
  const int tcp = tcp_connect("127.0.0.1", port(), "127.0.0.2");
  const int other = tcp_connect("127.0.0.1", port(), "127.0.0.3");
  ASSERT_GE(tcp, 0);
  ASSERT_GE(other, 0);

  // A new address takes the place of the oldest untrusted connection of
  // 127.0.0.2: the idle HTTP/2 one, never the trusted one before it.
  const int fourth = tcp_connect("127.0.0.1", port(), "127.0.0.4");
  ASSERT_GE(fourth, 0);
  EXPECT_TRUE(idle->run_until([&] { return idle->ended(); }, 2s));
  EXPECT_FALSE(closed_within(fourth, 100ms));
  EXPECT_FALSE(closed_within(tcp, 0ms));
  EXPECT_EQ(trusted->await(trusted->submit("GET", host(), "/")).body, "trusted");
  for (const int fd : {tcp, other, fourth}) ::close(fd);
}

// A client that takes no bytes of a streamed answer: an untrusted one loses
// its connection once no byte moved for the stall deadline (HTTP/1.1: the
// socket takes none; HTTP/2: no window is granted), a trusted one keeps it
// for the whole write deadline.
TEST_F(HttpsServerTest, AnUntrustedClientThatTakesNoAnswerLosesItsConnectionAtTheStallDeadline) {
  std::mutex mu;
  std::condition_variable changed;
  int ended = 0;
  serve(
      [&](HttpRequest& request) {
        if (request.query == "trust") request.trust_connection();
        HttpResponse response;
        response.stream = [&](StreamSink& sink) {
          const std::string chunk(65536, 'c');
          while (sink.write(chunk)) {
          }
          std::lock_guard lock(mu);
          ++ended;
          changed.notify_all();
        };
        return response;
      },
      {.write_timeout = 60s, .stall_timeout = 300ms});
  const auto ends_within = [&](int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return ended >= count; });
  };
  struct Case {
    const char* why;
    bool h2;
    bool trusted;
  };
  int count = 0;
  for (const auto& [why, h2, trusted] : {Case{"HTTP/1.1", false, false}, Case{"HTTP/2", true, false},
                                         Case{"trusted HTTP/1.1", false, true}, Case{"trusted HTTP/2", true, true}}) {
    SCOPED_TRACE(why);
    const std::string path = trusted ? "/?trust" : "/";
    std::unique_ptr<tesmora::testing::TlsProbe> h1;
    std::unique_ptr<H2Client> h2_client;
    if (h2) {
      h2_client = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
      ASSERT_TRUE(h2_client);
      h2_client->initial_window(0);
      h2_client->submit("GET", host(), path);
      ASSERT_TRUE(h2_client->flush());
    } else {
      h1 = probe({.alpn_wire = alpn_wire({"http/1.1"})});
      ASSERT_TRUE(h1);
      ASSERT_TRUE(h1->send(get_request(host(), path)));
    }
    ++count;
    if (trusted) {
      // Many stall deadlines later the answer still waits for its client.
      EXPECT_FALSE(ends_within(count, 1500ms));
      if (h1) h1->reset();
      h2_client.reset();
    }
    EXPECT_TRUE(ends_within(count, 20s)) << "well before the write deadline";
  }
}

// A trusted client on a slow link takes a large answer at its own pace: on
// HTTP/1.1 the answer lives while its bytes move, however long past the
// write deadline it takes.
TEST_F(HttpsServerTest, ATrustedHttp11AnswerLivesWhileItMovesPastTheWriteDeadline) {
  constexpr auto kWriteTimeout = 6s;
  constexpr std::size_t kBytesPerSecond = 40000;
  const std::string snapshot(2'000'000, 's');
  serve(
      [&](HttpRequest& request) {
        request.trust_connection();
        return HttpResponse::text(200, snapshot);
      },
      {.write_timeout = kWriteTimeout});
  auto client = probe({.alpn_wire = alpn_wire({"http/1.1"})});
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(get_request(host())));
  // Taken at the slow link's pace for half as long again as the write
  // deadline, far less than the answer (what the socket buffers hold
  // included), then at full speed. On loopback the socket takes bytes in
  // bursts about 3 s apart at this pace, so the deadline is 6 s: twice
  // that, for a busy machine's late wake-ups.
  std::string received;
  const auto started = Clock::now();
  const auto slow_until = started + kWriteTimeout * 3 / 2;
  bool open = true;
  while (open && Clock::now() < slow_until) {
    const auto due = started + std::chrono::milliseconds(received.size() * 1000 / kBytesPerSecond);
    std::this_thread::sleep_until(due);  // the link's pace
    open = client->read_some(received, 1s);
  }
  ASSERT_TRUE(open) << "closed after " << received.size() << " bytes";
  ASSERT_LT(received.size(), snapshot.size() / 2) << "the slow part was slow";
  bool closed = false;
  received += client->read_until_close(10s, &closed);
  EXPECT_TRUE(closed);
  ASSERT_THAT(received, StartsWith("HTTP/1.1 200"));
  const auto body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(received.size() - body - 4, snapshot.size()) << "the whole answer arrived";
}

// An untrusted client whose answer waits for a flow-control window keeps
// its connection only while answer bytes leave: frames that move nothing
// (connection grants while the stream's window is 0, SETTINGS, PING) do
// not count, stream grants do.
TEST_F(HttpsServerTest, AnHttp2AnswerWaitingForAWindowLivesOnlyWhileItsBytesMove) {
  constexpr auto kStall = 300ms;
  serve([](HttpRequest&) { return HttpResponse::text(200, std::string(1 << 20, 'a')); },
        {.write_timeout = 60s, .stall_timeout = kStall});
  struct Case {
    const char* what;
    std::function<void(H2Client&, std::int32_t)> nudge;
    bool kept;
  };
  const Case cases[] = {
      {"connection grants", [](H2Client& client, std::int32_t) { client.grant(0, 1); }, false},
      {"SETTINGS", [](H2Client& client, std::int32_t) { client.settings(); }, false},
      {"PING", [](H2Client& client, std::int32_t) { client.ping(); }, false},
      {"stream grants", [](H2Client& client, std::int32_t id) { client.grant(id, 1024); }, true},
  };
  for (const auto& [what, nudge, kept] : cases) {
    SCOPED_TRACE(what);
    auto client = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
    ASSERT_TRUE(client);
    client->initial_window(0);
    const auto id = client->submit("GET", host(), "/");
    ASSERT_TRUE(client->flush());
    ASSERT_TRUE(client->run_until([&] { return client->answer(id).status != 0; }, 5s));
    // A nudge every half stall deadline, for five stall deadlines at most.
    const auto started = Clock::now();
    while (!client->ended() && Clock::now() - started < 5 * kStall) {
      nudge(*client, id);
      client->run_until([&] { return client->ended(); }, kStall / 2);
    }
    if (kept) {
      EXPECT_FALSE(client->ended());
      EXPECT_GT(client->answer(id).body.size(), 0u);
    } else {
      EXPECT_TRUE(client->ended());
      EXPECT_LT(Clock::now() - started, 3 * kStall) << "about one stall deadline";
      EXPECT_FALSE(client->goaway()) << "closed for the stall, not as a flood";
    }
  }
}

// Untrusted connections may buffer so many body bytes each and all together;
// past either their stream is refused (HTTP/1.1: 503), while a trusted
// connection's bytes are counted but never refused.
TEST_F(HttpsServerTest, BufferedBodiesAreCappedPerUntrustedConnectionAndInAll) {
  serve(
      [](HttpRequest& request) {
        if (request.path == "/trust") request.trust_connection();
        return echo_body(request);
      },
      {.linger = 200ms, .max_body_bytes = 1000, .max_connection_body_bytes = 100, .max_buffered_body_bytes = 150});
  const auto connect = [&] { return H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()}); };
  const H2Client::Body open_60{.filler = 60, .open = true};

  // One connection: 60 + 60 bytes is over its 100.
  auto first = connect();
  ASSERT_TRUE(first);
  const auto a = first->submit("POST", host(), "/", {}, open_60);
  const auto b = first->submit("POST", host(), "/", {}, open_60);
  ASSERT_TRUE(first->run_until([&] { return first->answer(a).closed || first->answer(b).closed; }, 5s));
  const auto refused = first->answer(a).closed ? a : b;
  const auto held = refused == a ? b : a;
  EXPECT_EQ(first->answer(refused).error, NGHTTP2_ENHANCE_YOUR_CALM);
  EXPECT_FALSE(first->answer(held).closed);

  // The server holds 60: 95 more from another connection is over its 150.
  auto second = connect();
  ASSERT_TRUE(second);
  const auto& over = second->await(second->submit("POST", host(), "/", {}, H2Client::Body{.filler = 95, .open = true}));
  EXPECT_TRUE(over.closed);
  EXPECT_EQ(over.error, NGHTTP2_REFUSED_STREAM);
  const std::string post = "POST / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 95\r\n\r\n" + std::string(95, 'x');
  EXPECT_THAT(exchange(post), AllOf(StartsWith("HTTP/1.1 503"), HasSubstr("busy")));

  // A trusted connection's body is taken all the same.
  auto trusted = connect();
  ASSERT_TRUE(trusted);
  ASSERT_EQ(trusted->await(trusted->submit("GET", host(), "/trust")).status, 200);
  EXPECT_EQ(trusted->await(trusted->submit("POST", host(), "/", {}, std::string(95, 't'))).body,
            "got " + std::string(95, 't'));
  EXPECT_FALSE(first->answer(held).closed);
}

// A body that misses its deadline gives its bytes back when the handler
// hears of it, not when its stream ends after the answer.
TEST_F(HttpsServerTest, ABodyPastItsDeadlineGivesItsBufferBackAtOnce) {
  serve(echo_body, {.body_timeout = 300ms, .linger = 10s, .max_body_bytes = 1000, .max_buffered_body_bytes = 150});
  auto late = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(late);
  const auto id = late->submit("POST", host(), "/", {}, H2Client::Body{.filler = 90, .open = true});
  ASSERT_TRUE(late->run_until([&] { return late->answer(id).body == "failed"; }, 5s));
  EXPECT_FALSE(late->answer(id).closed) << "the rest of its body is still taken and dropped";

  auto next = H2Client::connect("127.0.0.1", port(), {.trusted_pem = certificate()});
  ASSERT_TRUE(next);
  const auto& answer = next->await(next->submit("POST", host(), "/", {}, std::string(90, 'y')));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "got " + std::string(90, 'y'));
}

}  // namespace
}  // namespace tesmora::workspace::testing
