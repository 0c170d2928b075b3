// One HTTP/2 connection of HttpsServer (internal to it): nghttp2's server
// session over the connection's TLS stream once ALPN chose "h2".
//
// The connection's thread runs the session (reads, writes, timers); a
// request runs on one of the connection's request threads (started as
// needed, kept until the connection ends) from its complete head to its
// answer, like an HTTP/1.1 connection's one request, so handlers may block.
// Limits, besides those HTTP/1.1 has too (head size, body cap and deadline,
// write deadline, the first request's and an idle connection's deadline):
//   - at most `max_streams_per_connection` concurrent streams (SETTINGS);
//     a client past it has its streams refused;
//   - a header list over `max_head_bytes`, more than 8 CONTINUATION frames
//     after a HEADERS, SETTINGS or PING frames beyond a small burst and
//     rate, RST_STREAM frames beyond theirs (rapid reset), or acknowledge
//     frames piling up unread end the connection with GOAWAY;
//   - a request body is taken from the client only while its handler reads
//     it (stream flow control), so an unread body holds one stream window;
//     once the answer is sent, the unread rest is taken and dropped (up to
//     twice the body cap, for `linger`), then the stream is reset;
//   - on an untrusted connection: body bytes past `max_connection_body_bytes`
//     reset their stream with ENHANCE_YOUR_CALM, past the server's budget
//     with REFUSED_STREAM; a body that misses its deadline gives its buffer
//     back at once; answers waiting for a flow-control window (no answer
//     bytes sent, whatever SETTINGS, PING or connection-level grants
//     arrive), or a socket that takes no bytes, for `stall_timeout` end the
//     connection; its
//     streams share `untrusted_request_threads` request threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "workspace/devices/body_budget.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// What the server gives one HTTP/2 connection. Each may be called from the
// connection's thread and from its request threads.
struct Http2Hooks {
  const HttpsServerLimits* limits = nullptr;
  const HttpHandler* handler = nullptr;
  // Fills in what the server adds to every request (client address, trust).
  std::function<void(HttpRequest&)> prepare;
  // Reports `active` requests in progress and `at_work` handlers running
  // that wait for nothing from the client (not for a body, not for the
  // client to take an answer). False when the connection is to end:
  // evicted, the grace time over, or stopping with no request active.
  std::function<bool(std::size_t active, std::size_t at_work)> activity;
  // True once a handler has trusted the connection.
  std::function<bool()> trusted;
  // Called on the connection's thread each time an answer has been sent in full.
  std::function<void()> answered;
  // The server's count of buffered request body bytes.
  BodyBudget* bodies = nullptr;
  // True once the server's grace time is over.
  std::function<bool()> forced;
  // Runs `work` on a new server thread; false when no thread could start.
  std::function<bool(std::function<void()> work)> spawn;
};

// Serves HTTP/2 on `stream` (handshake done, "h2" selected), whose `io` runs
// on this thread, until the connection ends; returns once every request
// thread it started has ended. The socket is shut down, not closed.
void serve_http2(TlsStream& stream, boost::asio::io_context& io, const Http2Hooks& hooks,
                 std::chrono::steady_clock::time_point first_request_deadline);

}  // namespace tesmora::workspace
