#include "workspace/devices/https_server.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices/https_fixture.hpp"

namespace tesmora::workspace::testing {
namespace {

using namespace std::chrono_literals;
using tesmora::testing::alpn_wire;
using tesmora::testing::closed_within;
using tesmora::testing::tcp_connect;
using tesmora::testing::TlsProbeOptions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;

HttpResponse hello(HttpRequest&) { return HttpResponse::text(200, "hello"); }

std::string get_request(const std::string& host, const std::string& path = "/", bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

TEST_F(HttpsServerTest, ServesTls12OrNewerAndOnlyHttp11) {
  serve(hello);
  // Trusting only the set's authority, the address verifies as an IP name.
  auto verified = probe({.expected_ip = "127.0.0.1", .alpn_wire = alpn_wire({"h2", "http/1.1"})});
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->verify_result(), X509_V_OK);
  EXPECT_EQ(verified->alpn(), "http/1.1");

  auto h2_only = probe({.alpn_wire = alpn_wire({"h2"})});
  ASSERT_TRUE(h2_only);
  EXPECT_EQ(h2_only->alpn(), "");

  EXPECT_FALSE(probe({.max_version = TLS1_1_VERSION}));
  EXPECT_TRUE(probe({.min_version = TLS1_2_VERSION, .max_version = TLS1_2_VERSION}));
  EXPECT_TRUE(probe({.min_version = TLS1_3_VERSION}));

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

  // Another client is answered at once.
  const auto started = Clock::now();
  EXPECT_THAT(exchange(get_request(host()), {.source = "127.0.0.2"}), HasSubstr("hello"));
  EXPECT_LT(Clock::now() - started, 1s);

  // 64 in all: the 65th connection, from yet another address, is closed.
  for (int a = 3; a <= 5; ++a)
    for (int i = 0; i < 16; ++i) idle.push_back(tcp_connect("127.0.0.1", port(), fmt::format("127.0.0.{}", a)));
  ASSERT_EQ(idle.size(), 64u);
  for (const int fd : idle) ASSERT_GE(fd, 0);
  const int over = tcp_connect("127.0.0.1", port(), "127.0.0.9");
  EXPECT_TRUE(closed_within(over, 1s));
  ::close(over);
  for (const int fd : idle) ::close(fd);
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
  stream->read_until_close(4s, &closed);
  EXPECT_TRUE(closed);
  const auto stream_time = Clock::now() - started;
  EXPECT_GE(stream_time, 1500ms);
  EXPECT_LT(stream_time, 4500ms);
  EXPECT_TRUE(server_->wait_stopped(3s));
  EXPECT_TRUE(stream_ended);
}

TEST_F(HttpsServerTest, BodiesAreReadOnlyWhenAskedAndWithinTheirCap) {
  std::atomic<int> handled{0};
  serve(
      [&](HttpRequest& request) {
        ++handled;
        if (request.path == "/ignore") return HttpResponse::text(200, "ignored");
        switch (request.read_body()) {
          case BodyStatus::read:
            return HttpResponse::text(200, "got " + request.body);
          case BodyStatus::too_large:
            return HttpResponse::text(413, "too large");
          case BodyStatus::failed:
            break;
        }
        return HttpResponse::text(400, "failed");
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

}  // namespace
}  // namespace tesmora::workspace::testing
