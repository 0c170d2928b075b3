/*
 * Checks how a failed libcurl transfer becomes an HttpError, and above all whether the caller may
 * still conclude that nothing was sent. The first test feeds result codes and transfer facts
 * straight to transfer_failure, with no network. The second runs a real HttpClient against a
 * loopback peer thread that reads the request and hangs up, so the facts come from an actual
 * transfer. There the listener must exist before the thread starts, and the thread must be joined
 * before the listener is closed.
 */
#include "http/transfer_failure.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/tls_probe.hpp"

namespace tesmora::http {
namespace {

// Every class of libcurl failure, before and after the request began to
// leave: only the second may have reached the peer.
TEST(TransferFailure, NothingSentOnlyBeforeTheRequestLeft) {
  struct Case {
    const char* why;
    CURLcode code;
    TransferFacts facts;
    HttpErrorKind kind;
  };
  const TransferFacts before{};
  const TransferFacts sent{.request_started = true};
  const TransferFacts answered{.request_started = true, .head_done = true, .status = 200};
  // The code alone does not decide the kind: CURLE_OPERATION_TIMEDOUT is connect_timeout with
  // before, timeout with sent and body_timeout with answered. An ETIMEDOUT in os_errno likewise
  // turns CURLE_COULDNT_CONNECT from connect_failed into connect_timeout.
  const Case cases[] = {
      {"name lookup", CURLE_COULDNT_RESOLVE_HOST, before, HttpErrorKind::connect_failed},
      {"proxy lookup", CURLE_COULDNT_RESOLVE_PROXY, before, HttpErrorKind::connect_failed},
      {"connection refused", CURLE_COULDNT_CONNECT, before, HttpErrorKind::connect_failed},
      {"TLS handshake", CURLE_SSL_CONNECT_ERROR, before, HttpErrorKind::connect_failed},
      {"certificate", CURLE_PEER_FAILED_VERIFICATION, before, HttpErrorKind::connect_failed},
      {"CA file", CURLE_SSL_CACERT_BADFILE, before, HttpErrorKind::connect_failed},
      {"closed while connecting", CURLE_RECV_ERROR, before, HttpErrorKind::connect_failed},
      {"connect time-out", CURLE_OPERATION_TIMEDOUT, before, HttpErrorKind::connect_timeout},
      {"system time-out connecting", CURLE_COULDNT_CONNECT, {.os_errno = ETIMEDOUT}, HttpErrorKind::connect_timeout},
      {"send broke", CURLE_SEND_ERROR, sent, HttpErrorKind::connection_lost},
      {"receive broke", CURLE_RECV_ERROR, sent, HttpErrorKind::connection_lost},
      {"nothing answered", CURLE_GOT_NOTHING, sent, HttpErrorKind::connection_lost},
      {"no final status", CURLE_OK, sent, HttpErrorKind::connection_lost},
      {"reused connection died, reconnect refused", CURLE_COULDNT_CONNECT, sent, HttpErrorKind::connection_lost},
      {"time-out before the status", CURLE_OPERATION_TIMEDOUT, sent, HttpErrorKind::timeout},
      {"system time-out after sending", CURLE_RECV_ERROR, {.request_started = true, .os_errno = ETIMEDOUT},
       HttpErrorKind::timeout},
      {"time-out in the body", CURLE_OPERATION_TIMEDOUT, answered, HttpErrorKind::body_timeout},
      {"body broke", CURLE_PARTIAL_FILE, answered, HttpErrorKind::body_failed},
      {"body over the cap", CURLE_FILESIZE_EXCEEDED, answered, HttpErrorKind::body_too_large},
      {"handler stopped", CURLE_ABORTED_BY_CALLBACK, sent, HttpErrorKind::stopped},
      {"bad address", CURLE_URL_MALFORMAT, before, HttpErrorKind::refused_address},
      {"scheme not allowed", CURLE_UNSUPPORTED_PROTOCOL, before, HttpErrorKind::refused_address},
      {"no memory", CURLE_OUT_OF_MEMORY, before, HttpErrorKind::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const HttpError error = transfer_failure(c.code, c.facts);
    EXPECT_EQ(error.kind, c.kind);
    // Follows the facts, not the code: a refused reconnect is CURLE_COULDNT_CONNECT with sent, and
    // must still report that something may have left.
    EXPECT_EQ(error.nothing_sent(), !c.facts.request_started);
    // A status counts only once the head is done, so the answered rows expect 200 and the others
    // 0.
    EXPECT_EQ(error.status, c.facts.head_done ? c.facts.status : 0);
  }
}

// A peer that reads the whole request and closes without answering: the
// request left, so the failure is not "nothing sent".
TEST(TransferFailure, APeerThatClosesAfterTheRequestLostTheConnection) {
  const auto loopback = tesmora::testing::listen_on_loopback(4);
  const int listener = loopback.fd;
  ASSERT_GE(listener, 0);
  std::thread peer([&] {
    // libcurl may try a second connection after the first broke: each is
    // read to the end of its request and closed.
    for (int i = 0; i < 2; ++i) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[1024];
      // The blank line may be split between two reads, so the search runs over all bytes gathered
      // so far.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(connection);
      // On Linux this makes the next accept fail if no second connection comes; otherwise the peer
      // would block there and the join would never return.
      if (i == 0) ::shutdown(listener, SHUT_RDWR);
    }
  });
  // The peer speaks plain http, so https_only has to be off.
  auto client = HttpClient::create({.https_only = false, .no_proxy = true});
  ASSERT_TRUE(client.has_value());
  const std::string url = "http://127.0.0.1:" + std::to_string(loopback.port) + "/";
  auto answer = (*client)->fetch({.url = url}, 64);
  // The thread uses listener by reference, so it has to end before the descriptor is closed.
  peer.join();
  ::close(listener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpErrorKind::connection_lost);
  EXPECT_FALSE(answer.error().nothing_sent());
}

}  // namespace
}  // namespace tesmora::http
