/*
 * Checks HttpClient against servers on the loopback interface, comparing what a call returns with
 * what the peer received. The fixture owns one TLS server and builds clients that trust its CA,
 * while the tests outside it bring their own certificates, address pins, ports or raw socket. A
 * test registers its routes, makes the request, then looks at the answer or at the error's kind
 * and status. The kind tells a refusal before sending from a failed connection, a time-out, a
 * broken body and a stop asked for by a callback. The later part covers which cookies would be
 * listed for a given address.
 */
#include "http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fakes/loopback_server.hpp"
#include "support/growing_timeout.hpp"
#include "support/tls_probe.hpp"
#include "support/wait_until.hpp"

namespace tesmora::http {
namespace {

using ::testing::ElementsAre;
using testing::LoopbackServer;
using ::testing::SizeIs;

using namespace std::chrono_literals;

// The server is declared first so it outlives the client: the client's open
// keep-alive connection closes before the server stops.
class HttpClientTest : public ::testing::Test {
 protected:
  // Replaces the caller's CA file and connect time-out whatever they were, and fills in the user
  // agent only when it is empty. A failed creation is recorded with EXPECT, because ASSERT cannot
  // be used in a function that returns a value, and gives a null pointer that the tests do not
  // check before use.
  std::unique_ptr<HttpClient> make_client(ClientSettings settings = {}) {
    settings.extra_ca_file = server_.ca_file();
    // Loopback connects are instant unless the machine is starved (a loaded
    // sanitizer run); only the total time-out is ever meant to run out.
    settings.connect_timeout = std::chrono::seconds(30);
    if (settings.user_agent.empty()) settings.user_agent = "Tesmora-Test/1";
    auto client = HttpClient::create(std::move(settings));
    EXPECT_TRUE(client.has_value());
    return client ? std::move(*client) : nullptr;
  }
  std::string url(const std::string& path) const { return server_.origin() + path; }

  LoopbackServer server_;
};

TEST_F(HttpClientTest, FetchesStatusHeadersAndBodyAndSendsItsHeaders) {
  server_.route("GET", "/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Answer", "  42 ");
    res.set_content("hello body", "text/plain");
  });
  auto client = make_client();
  auto answer =
      client->fetch({.url = url("/hello"), .headers = {{"Authorization", "Bearer abc"}}}, 1024);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head.status, 201);
  // The handler sent "  42 " under "X-Answer", so this expects a lookup that ignores case and a
  // value without its surrounding blanks.
  EXPECT_EQ(answer->head.header("x-answer"), "42");
  EXPECT_EQ(answer->head.header("content-type"), "text/plain");
  EXPECT_EQ(answer->body.view(), "hello body");
  const auto log = server_.requests();
  ASSERT_THAT(log, SizeIs(1));
  EXPECT_EQ(log[0].header("user-agent"), "Tesmora-Test/1");
  EXPECT_EQ(log[0].header("authorization"), "Bearer abc");
  EXPECT_FALSE(log[0].has_header("cookie"));
}

TEST_F(HttpClientTest, PostsBodiesAndMultipartParts) {
  // The handlers write these through references, and the test reads them only after the matching
  // fetch has returned.
  std::string seen_type, seen_body, file_name, file_content, field;
  server_.route("POST", "/json", [&](const httplib::Request& req, httplib::Response& res) {
    seen_type = req.get_header_value("Content-Type");
    seen_body = req.body;
    res.status = 204;
  });
  server_.route("PUT", "/upload", [&](const httplib::Request& req, httplib::Response& res) {
    const auto file = req.get_file_value("document");
    file_name = file.filename;
    file_content = file.content;
    field = req.get_file_value("note").content;
    res.set_content("ok", "text/plain");
  });
  auto client = make_client();
  const std::string json = R"({"a":1})";
  auto posted = client->fetch({.method = Method::post,
                               .url = url("/json"),
                               .body = json,
                               .content_type = "application/json"},
                              64);
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->head.status, 204);
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_body, json);

  // The explicit length 9 is 3 + 1 + 5 and keeps the NUL inside the data; taken as a C string the
  // literal would end after "PDF". The second part has no file name, so the form mixes a file with
  // a plain field.
  auto uploaded = client->fetch({.method = Method::put,
                                 .url = url("/upload"),
                                 .multipart = {{.name = "document",
                                                .data = std::string_view("PDF\0bytes", 9),
                                                .file_name = "invoice.pdf",
                                                .content_type = "application/pdf"},
                                               {.name = "note", .data = "plain field"}}},
                                64);
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(uploaded->body.view(), "ok");
  EXPECT_EQ(file_name, "invoice.pdf");
  EXPECT_EQ(file_content, std::string("PDF\0bytes", 9));
  EXPECT_EQ(field, "plain field");
}

TEST_F(HttpClientTest, HttpsOnlyRefusesOtherAddressesBeforeSending) {
  auto client = make_client();
  const std::string port = std::to_string(server_.port());
  // The list holds other schemes, a local file, an address without a scheme and text that is no
  // address. The one without a scheme must be refused too, not completed with a guessed scheme.
  for (const std::string& address : std::vector<std::string>{
           "http://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x",
           "file:///etc/passwd", "127.0.0.1:" + port + "/x", "not an address"}) {
    SCOPED_TRACE(address);
    auto answer = client->fetch({.url = address}, 64);
    ASSERT_FALSE(answer.has_value());
    // The port is live, so the kind matters here: it shows that the address itself was refused,
    // not that connecting to it went wrong.
    EXPECT_EQ(answer.error().kind, HttpErrorKind::refused_address);
    EXPECT_FALSE(answer.error().after_status());
  }
  EXPECT_THAT(server_.requests(), SizeIs(0));
}

TEST_F(HttpClientTest, HeaderWithLineBreakOrNulIsRefusedBeforeSending) {
  auto client = make_client();
  // The length 3 keeps the NUL in the string; without it the value would be just "a".
  const std::string nul("a\0b", 3);
  // A line break inside a value or a name would start a new header line on the wire. The cases
  // cover CR LF, a lone LF, a break in the name instead of the value, and a NUL.
  const Header headers[] = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"},
      {"Authorization", "Bearer a\nb"},
      {"X-Name\r\nX-Injected", "1"},
      {"X-Nul", nul},
  };
  for (const auto& header : headers) {
    SCOPED_TRACE(header.name);
    auto answer = client->fetch({.url = url("/any"), .headers = {header}}, 64);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::refused_header);
  }
  EXPECT_THAT(server_.requests(), SizeIs(0));
}

TEST_F(HttpClientTest, RedirectsAreHandedBackUnfollowed) {
  server_.route("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 302);
  });
  // This target really answers, so a client that followed the redirect would return "followed"
  // with status 200 and leave a second entry in the log.
  server_.route("GET", "/target", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("followed", "text/plain");
  });
  auto client = make_client();
  auto answer = client->fetch({.url = url("/moved")}, 64);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head.status, 302);
  EXPECT_EQ(answer->head.header("location"), "/target");
  const auto log = server_.requests();
  ASSERT_THAT(log, SizeIs(1));
  EXPECT_EQ(log[0].path, "/moved");
}

TEST_F(HttpClientTest, BodyCapHoldsForSizedAndChunkedBodies) {
  const std::string body(100, 'x');
  server_.route("GET", "/sized", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  server_.route("GET", "/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // The 100 bytes come as 60 and 40, each below the cap of 99, so the client can only notice
      // the excess by adding up what has arrived. The sized route announces its length instead.
      sink.write(body.data(), 60);
      sink.write(body.data(), 40);
      sink.done();
      return true;
    });
  });
  auto client = make_client();
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // A cap equal to the body's length still lets it through; 99 is one byte short and must fail.
    // The error keeps status 200 because the head had already arrived by then.
    auto whole = client->fetch({.url = url(path)}, 100);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->body.size(), 100u);
    auto capped = client->fetch({.url = url(path)}, 99);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().kind, HttpErrorKind::body_too_large);
    EXPECT_EQ(capped.error().status, 200);
  }
}

TEST_F(HttpClientTest, TimeOutBeforeStatusIsToldApartFromStalledBody) {
  server_.route("GET", "/silent", [&](const httplib::Request&, httplib::Response& res) {
    // Ten seconds lies above the 8000ms ceiling used below, so even the longest time-out tried
    // runs out before a status is sent.
    server_.hold(10s);
    res.set_content("late", "text/plain");
  });
  server_.route("GET", "/stalled", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // Of 1000 announced bytes only 7 are sent, which leaves the client
                               // with a status and a body that it must go on waiting for.
                               if (offset == 0) {
                                 sink.write("partial", 7);
                                 return true;
                               }
                               server_.hold(10s);
                               return false;
                             });
  });
  // The silent peer outlasts any short time-out; the stalled one must send
  // its status within the time-out. Both must be reached (the TLS handshake
  // done) within it, so it grows while a loaded machine is too slow for that.
  const auto not_reached = [](const auto& outcome) {
    return !outcome && outcome.error().kind == HttpErrorKind::connect_timeout;
  };
  auto silent = testing::with_growing_timeout(
      250ms, 8000ms,
      [&](std::chrono::milliseconds timeout) {
        // The time-out is passed as a client setting, so each attempt builds a client of its own,
        // which is gone once the attempt has returned its answer.
        return make_client({.total_timeout = timeout})->fetch({.url = url("/silent")}, 2000);
      },
      not_reached);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, HttpErrorKind::timeout);
  EXPECT_FALSE(silent.error().after_status());
  EXPECT_TRUE(silent.error().is_timeout());

  auto stalled = testing::with_growing_timeout(
      250ms, 8000ms,
      [&](std::chrono::milliseconds timeout) {
        return make_client({.total_timeout = timeout})->fetch({.url = url("/stalled")}, 2000);
      },
      [&](const auto& outcome) {
        // A plain time-out means that the status had not come yet, so here it also calls for
        // another try. In the silent case above it is the expected result and must not be retried.
        return not_reached(outcome) || (!outcome && outcome.error().kind == HttpErrorKind::timeout);
      });
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, HttpErrorKind::body_timeout);
  EXPECT_EQ(stalled.error().status, 200);
  EXPECT_TRUE(stalled.error().is_timeout());
}

TEST_F(HttpClientTest, BodyCutShortAfterStatusIsABodyFailure) {
  server_.route("GET", "/cut", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content_provider(1000, "text/plain",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset != 0) return false;  // closes the connection mid-body
                               sink.write("partial", 7);
                               return true;
                             });
  });
  auto client = make_client();
  auto answer = client->fetch({.url = url("/cut")}, 2000);
  ASSERT_FALSE(answer.has_value());
  // The peer closes after 7 of 1000 announced bytes. The failure still carries the 503 that came
  // first, and it must not count as a time-out, since the connection ended and did not stall.
  EXPECT_EQ(answer.error().kind, HttpErrorKind::body_failed);
  EXPECT_EQ(answer.error().status, 503);
  EXPECT_FALSE(answer.error().is_timeout());
}

TEST_F(HttpClientTest, StreamsChunksAsTheyArriveAndStopsOnRequest) {
  server_.route("GET", "/events", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 3; ++i) {
        const std::string line = "data: " + std::to_string(i) + "\n\n";
        sink.write(line.data(), line.size());
      }
      sink.done();
      return true;
    });
  });
  auto client = make_client();
  long head_status = 0;
  std::string received;
  // The stream has to reach its end although total_timeout is 0ms, so zero must not be treated as
  // a time-out that has already run out.
  auto status = client->stream({.url = url("/events"), .total_timeout = 0ms},
                               {.on_head =
                                    [&](const ResponseHead& head) {
                                      head_status = head.status;
                                      return true;
                                    },
                                .on_data =
                                    [&](std::string_view chunk) {
                                      received.append(chunk);
                                      return true;
                                    }});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(head_status, 200);
  // The pieces are joined before comparing because the three writes need not arrive as three
  // chunks; only the order and the bytes are fixed.
  EXPECT_EQ(received, "data: 0\n\ndata: 1\n\ndata: 2\n\n");

  // The head callback returns false for status 200, which ends the stream before its data is
  // wanted. The call then reports an error of kind stopped and not the status, so a caller can
  // tell its own stop from a stream that ran to its end.
  auto stopped =
      client->stream({.url = url("/events")},
                     {.on_head = [](const ResponseHead& head) { return head.status != 200; }});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::stopped);
}

// keep_going is asked while nothing arrives, so a stream that went quiet can
// be ended without waiting for data or for the time-out.
TEST_F(HttpClientTest, AStreamThatGoesQuietEndsWhenKeepGoingSaysSo) {
  server_.route("GET", "/quiet", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [&](size_t offset, httplib::DataSink& sink) {
      // Only the first call sends data. The next one stays quiet for 30s, well inside the client's
      // 60s time-out, so the end has to come from keep_going.
      if (offset == 0) return sink.write("first\n", 6);
      server_.hold(30s);
      return false;
    });
  });
  auto client = make_client();
  std::string received;
  int asked_after_data = 0;
  auto ended = client->stream({.url = url("/quiet"), .total_timeout = 60'000ms},
                              {.on_head = [](const ResponseHead&) { return true; },
                               .on_data =
                                   [&](std::string_view chunk) {
                                     received.append(chunk);
                                     return true;
                                   },
                               .keep_going =
                                   [&] {
                                     // The question may come before the first line has arrived,
                                     // and a false then would end the stream without data. Only
                                     // questions asked after that are counted.
                                     if (received.empty()) return true;
                                     ++asked_after_data;
                                     return false;
                                   }});
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, HttpErrorKind::stopped);
  EXPECT_EQ(ended.error().status, 200);
  EXPECT_EQ(received, "first\n");
  // After one false the client must not ask again. The status in the error is 200 because the head
  // had come before the stop.
  EXPECT_EQ(asked_after_data, 1);
}

TEST_F(HttpClientTest, KeepsCookiesOnlyWhenAsked) {
  server_.route("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=s1; Path=/");
    res.status = 204;
  });
  server_.route("GET", "/echo",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  for (const bool cookies : {false, true}) {
    SCOPED_TRACE(cookies);
    // Each round starts with an empty log and a new client, so entry 1 is this round's /echo
    // request and a cookie in it can only come from this round's /set.
    server_.clear_log();
    auto client = make_client({.cookies = cookies});
    ASSERT_TRUE(client->fetch({.url = url("/set")}, 64).has_value());
    ASSERT_TRUE(client->fetch({.url = url("/echo")}, 64).has_value());
    const auto log = server_.requests();
    ASSERT_THAT(log, SizeIs(2));
    EXPECT_EQ(log[1].header("cookie"), cookies ? "session=s1" : "");
  }
}

TEST(HttpClient, CertificatesAndHostNamesAreAlwaysChecked) {
  // The certificate is made for peer.test only, so other.test can reach this same server and still
  // has to fail on its name.
  LoopbackServer server({.dns_names = {"peer.test"}});
  server.route("GET", "/",
               [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* why;
    bool trust_test_ca;
    std::string host;
    bool reaches;
  };
  const Case cases[] = {
      {"pinned name on the certificate", true, "peer.test", true},
      {"address on the certificate", true, "127.0.0.1", true},
      {"pinned name not on the certificate", true, "other.test", false},
      {"certificate from an untrusted CA", false, "peer.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The pins have the form name:port:address and lead both names to the loopback server. The two
    // names thus differ only in whether the certificate covers them, not in where they connect.
    ClientSettings settings{
        .resolve = {"peer.test:" + port + ":127.0.0.1", "other.test:" + port + ":127.0.0.1"}};
    if (c.trust_test_ca) settings.extra_ca_file = server.ca_file();
    auto client = HttpClient::create(settings);
    ASSERT_TRUE(client.has_value());
    auto answer = (*client)->fetch({.url = "https://" + c.host + ":" + port + "/"}, 64);
    if (c.reaches) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->head.status, 204);
    } else {
      ASSERT_FALSE(answer.has_value());
      // A wrong name and an unknown CA both count as a failed connection, with no HTTP status,
      // because the TLS handshake never completes.
      EXPECT_EQ(answer.error().kind, HttpErrorKind::connect_failed);
    }
  }
}

// cpp-httplib drops a received header whose value is empty, so this reads
// the request's head straight off a plain socket.
TEST(HttpClient, AHeaderWithAnEmptyValueIsSent) {
  const auto loopback = tesmora::testing::listen_on_loopback(1);
  const int listener = loopback.fd;
  ASSERT_GE(listener, 0);
  std::string head;
  std::thread server([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[1024];
    // The head may arrive in several reads, so the search for the blank line runs over all that
    // has been collected. A closed connection or a read error ends the loop and leaves a partial
    // head for the checks to fail on.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const auto got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)!::write(connection, answer.data(), answer.size());
    ::close(connection);
  });
  // The socket above speaks plain HTTP, which a client limited to https would refuse.
  auto client = HttpClient::create({.https_only = false, .no_proxy = true});
  ASSERT_TRUE(client.has_value());
  const std::string url = "http://127.0.0.1:" + std::to_string(loopback.port) + "/";
  auto answer = (*client)->fetch({.url = url, .headers = {{"X-Api-Key", ""}, {"X-Other", "1"}}}, 64);
  // The server thread fills head without a lock, so it must have finished before the checks read
  // it.
  server.join();
  ::close(listener);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->head.status, 204);
  // Matching the line breaks on both sides pins the whole line: the name, a colon and nothing
  // more. A client that left out the empty header, or put a blank after the colon, would fail
  // here.
  EXPECT_NE(head.find("\r\nX-Api-Key:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Other: 1\r\n"), std::string::npos) << head;
}

TEST(HttpClient, ClosedPortIsAConnectFailure) {
  int port = 0;
  {
    // The inner scope destroys the server before the client is made, which leaves a port number
    // that was just in use but has no listener.
    LoopbackServer gone;
    port = gone.port();
  }
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.has_value());
  auto answer = (*client)->fetch({.url = "https://127.0.0.1:" + std::to_string(port) + "/"}, 64);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::connect_failed);
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  server_.route("GET", "/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("i"), "text/plain");
  });
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Thread 2 at step 3 asks for "23". As i stays below 10, the 4 x 5 = 20 values differ, so
        // an answer handed to the wrong thread would not match and the count would stay below 20.
        const std::string expected = std::to_string(t * 10 + i);
        auto answer = client->fetch({.url = url("/n?i=" + expected)}, 64);
        if (answer && answer->body.view() == expected) good.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace tesmora::http

namespace tesmora::http {
namespace {

// Cookies set by app.example.test, listed for other addresses. The names
// reach the loopback server through address pins.
TEST(HttpClientCookies, ListsWhatWouldBeSentByDomainPathSecureAndExpiry) {
  // The certificate covers the four names, so a missing cookie below cannot be blamed on TLS.
  // "notexample.test" ends in the same letters as "example.test" without being below that domain.
  LoopbackServer server(LoopbackServer::Options{
      .dns_names = {"app.example.test", "other.example.test", "example.test", "notexample.test"}});
  server.route("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
    // The cookies differ in one respect each: bound to the host, shared with the domain, limited
    // to a path, sent over https only, and limited to a deeper path.
    for (const char* cookie : {"host=1; Path=/", "dom=2; Domain=example.test; Path=/", "api=3; Path=/api",
                               "sec=4; Path=/; Secure", "deep=6; Path=/api/v1"}) {
      res.set_header("Set-Cookie", cookie);
    }
  });
  server.route("GET", "/again", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "host=7; Path=/");
  });
  server.route("GET", "/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "short=5; Path=/; Max-Age=1");
  });
  const std::string port = std::to_string(server.port());
  std::vector<std::string> pins;
  for (const char* name : {"app.example.test", "other.example.test", "example.test", "notexample.test"}) {
    pins.push_back(std::string(name) + ":" + port + ":127.0.0.1");
  }
  auto client = HttpClient::create({.connect_timeout = std::chrono::seconds(30),
                                    .cookies = true,
                                    .extra_ca_file = server.ca_file(),
                                    .resolve = pins});
  ASSERT_TRUE(client.has_value());
  auto listed = [&](const std::string& url) -> std::string {
    auto header = (*client)->cookie_header_for(url);
    if (!header) return "<error>";
    return *header ? std::string((*header)->view()) : "<none>";
  };
  EXPECT_EQ(listed("https://app.example.test/"), "<none>");
  ASSERT_TRUE((*client)->fetch({.url = "https://app.example.test:" + port + "/set"}, 64).has_value());
  // Runs after /set, so host=7 replaces the host=1 stored before it.
  ASSERT_TRUE((*client)->fetch({.url = "https://app.example.test:" + port + "/again"}, 64).has_value());

  struct Case {
    std::string url;
    std::string header;
  };
  // For "/api/v1/x" the paths "/api/v1", "/api" and "/" match, giving deep, api and then the rest.
  // Upper case, the port and the query change nothing. "/apix" is not below "/api", since a match
  // has to end at a slash or at the path's end. Plain http loses sec, and the other hosts of the
  // domain get only dom, the one cookie that names a Domain.
  const Case cases[] = {
      // Same path length: the order they were made in; a replaced cookie
      // keeps its place. Longer paths first.
      {"https://app.example.test/", "host=7; dom=2; sec=4"},
      {"https://APP.example.test:1/api/v1/x?q=1", "deep=6; api=3; host=7; dom=2; sec=4"},
      {"https://app.example.test/api", "api=3; host=7; dom=2; sec=4"},
      {"https://app.example.test/apix", "host=7; dom=2; sec=4"},
      {"http://app.example.test/", "host=7; dom=2"},
      {"https://other.example.test/", "dom=2"},
      {"https://example.test/", "dom=2"},
      {"https://notexample.test/", "<none>"},
      {"https://127.0.0.1/", "<none>"},
      {"ftp://app.example.test/", "<error>"},
      {"not a url", "<error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(listed(c.url), c.header);
  }

  // Max-Age=1: listed (after the others) while it lasts, gone once it has
  // run out. Set only now, so that the table above cannot outlast it.
  ASSERT_TRUE((*client)->fetch({.url = "https://app.example.test:" + port + "/short"}, 64).has_value());
  EXPECT_EQ(listed("https://app.example.test/"), "host=7; dom=2; sec=4; short=5");
  // Polls for up to 10s because the cookie lives about one second and the moment it disappears is
  // not exact.
  EXPECT_TRUE(testing::wait_until(10s, [&] { return listed("https://app.example.test/") == "host=7; dom=2; sec=4"; }));

  // A client without cookies has nothing to list.
  auto plain = HttpClient::create({});
  ASSERT_TRUE(plain.has_value());
  auto none = (*plain)->cookie_header_for("https://app.example.test/");
  ASSERT_FALSE(none.has_value());
  // An error and not an empty result, so a caller can tell a client that keeps no cookies from one
  // that has none for this address.
  EXPECT_EQ(none.error().kind, HttpErrorKind::unavailable);
}

}  // namespace
}  // namespace tesmora::http
