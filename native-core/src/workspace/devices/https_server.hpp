// An HTTPS server for HTTP/2 and HTTP/1.1 on one bound address, with the
// controls the device interface needs built in rather than left to chance:
//   - TLS 1.2 (AEAD suites only) or 1.3; ALPN prefers "h2", then "http/1.1"
//     (see http2_connection.hpp for what HTTP/2 adds: streams, floods);
//   - a deadline for the handshake (from accept), one for the handshake and
//     the first request head together (from accept), and one for each
//     request head (from the moment the server waits for it, so an idle
//     keep-alive connection ends too): a client that trickles bytes is
//     closed;
//   - the same handler, limits and deadlines for both protocols: on HTTP/2
//     a connection with no request in progress counts as waiting;
//   - at most `max_connections_per_address` connections of one client
//     address and `max_connections` in all. With the table full, a new
//     connection takes the place of an untrusted connection (see
//     HttpRequest::trust_connection) still waiting for its handshake or a
//     request, or with no handler at work (reading a body or writing an
//     answer), whatever its address holds. Each address scores the
//     connections it wasted (evicted, or ended without one answer sent in
//     full; halved every 30 s): the connection taken is that of the highest
//     scoring address, then of the address holding the most such
//     connections, then the oldest. With none, over the address's share, or
//     when the new connection's address scores higher than the one it
//     would take, the new connection is closed at once: a client whose
//     connections keep being pushed out cannot push out those of a client
//     that wastes nothing;
//   - an untrusted connection whose answer makes no progress (no bytes taken
//     by the socket; on HTTP/2 no answer bytes sent, however many frames
//     arrive) for `stall_timeout` is closed, and its answer has the write
//     deadline in all; a trusted one's answer lives while it moves, closed
//     only when no bytes move for the write deadline;
//     a connection's socket buffers a fixed 256 KB of answers, so a client
//     that reads nothing blocks the writes early;
//   - `HEAD` answers the head its `GET` would have, without the body;
//   - a cap on the head's size; the body is read only when the handler asks
//     for it, within its own cap and deadline; the request bodies buffered
//     for untrusted connections are capped per connection and in all (see
//     HttpsServerLimits), and a body that misses its deadline gives its
//     buffer back at once;
//   - a graceful stop: the listener closes before stop() returns (the port
//     is free again), connections waiting for a request close at once,
//     requests in flight and streams get a grace time and are then closed.
//
// Built on Boost.Beast over Asio with OpenSSL, and nghttp2 for HTTP/2. Each
// connection runs on a thread of its own (at most `max_connections`), so
// handlers may block: an HTTP/1.1 handler runs on its connection's thread
// between the head and the answer, an HTTP/2 one on a request thread of its
// connection (at most `max_streams_per_connection` streams at once; an
// untrusted connection's streams share `untrusted_request_threads`, so the
// server's threads stay bounded whatever its clients send).
//
// Threads: the server is shared by its threads; stop() and wait_stopped()
// may be called from any thread, a handler's included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmora::workspace {

// Writes the chunks of a streamed answer.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Sends `bytes` as one chunk; false when the client is gone or the server
  // has ended the stream. An empty text sends nothing.
  virtual bool write(std::string_view bytes) = 0;
  // Waits `duration`; false at once when the server ends the stream.
  virtual bool wait_for(std::chrono::milliseconds duration) = 0;
};

// What reading the body gave: `busy` when the server holds as many
// untrusted request bodies as it may and refused this one for now.
enum class BodyStatus { read, too_large, failed, busy };

struct HttpRequest {
  std::string method;
  std::string target;     // as sent
  std::string authority;  // of an absolute-form target or HTTP/2's :authority; "" for "/..."
  std::string path;       // the target's path, without the query
  std::string query;      // after "?", without it
  unsigned version = 11;  // 10, 11 or 20 (HTTP/2)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string client_address;  // dotted IPv4 of the peer; "" when unknown

  // Marks the connection as a known client's (a handler does it once the
  // request proved a valid credential): it is then never closed to make room
  // for new connections. True once marked, on every later request of the
  // connection too.
  void trust_connection();
  bool connection_trusted = false;
  // Set by the server: marks its connection.
  std::function<void()> connection_truster;

  // The value of the first header named `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;

  // Reads the whole body once (later calls answer the first result); the
  // body then stays in `body`. `too_large` as soon as it would pass the
  // server's cap, before the rest arrives.
  BodyStatus read_body();
  std::string body;

  // Set by the server: the body reader of this request.
  std::function<BodyStatus(std::string&)> body_reader;
  std::optional<BodyStatus> body_status;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the answer is streamed (chunked on HTTP/1.1): the head first,
  // then what this writes to the sink, until it returns.
  std::function<void(StreamSink&)> stream;

  // Sets `name` to `value`, replacing every earlier header of that name.
  void set_header(std::string_view name, std::string_view value);
  // A short plain-text answer.
  static HttpResponse text(int status, std::string_view body);
};

using HttpHandler = std::function<HttpResponse(HttpRequest&)>;

struct HttpsServerLimits {
  std::chrono::milliseconds handshake_timeout{5000};
  // The handshake and the first request head together, from accept.
  std::chrono::milliseconds first_request_timeout{5000};
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  // How long an answer to an untrusted connection may make no progress.
  std::chrono::milliseconds stall_timeout{3000};
  std::chrono::milliseconds grace{2000};
  // How long an unread body is still read and dropped after the answer.
  std::chrono::milliseconds linger{2000};
  std::size_t max_connections_per_address = 16;
  std::size_t max_connections = 64;
  // An HTTP/2 head: the header list as HPACK counts it.
  std::size_t max_head_bytes = 16384;
  std::size_t max_body_bytes = 2000000;
  std::size_t max_streams_per_connection = 16;
  // Request threads an untrusted HTTP/2 connection runs at once; its other
  // streams wait for them.
  std::size_t untrusted_request_threads = 1;
  // Request body bytes buffered for one untrusted connection, and for all
  // connections together (trusted ones count but are never refused).
  std::size_t max_connection_body_bytes = 4000000;
  std::size_t max_buffered_body_bytes = 32000000;
};

class HttpsServer {
 public:
  enum class Failure { tls, listener };

  // Checks the TLS identity (every certificate block of `chain_pem` in
  // order, server first; exactly one private key block in `key_pem`, PKCS#8,
  // SEC1 or PKCS#1) and binds `address`:`port` (dotted IPv4). Nothing is
  // served before start().
  static std::expected<std::shared_ptr<HttpsServer>, Failure> create(const std::string& address,
                                                                     std::uint16_t port,
                                                                     std::string_view chain_pem,
                                                                     std::string_view key_pem,
                                                                     HttpsServerLimits limits, HttpHandler handler);

  // The bound port (the one the system chose when 0 was asked for).
  std::uint16_t port() const { return port_; }

  // Starts accepting. `on_end` runs once on the server's own thread when
  // serving has ended, with true when stop() ended it.
  void start(std::function<void(bool stopped)> on_end = {});
  // Stops as the file comment says; never waits for the grace time.
  void stop();
  // Waits until every thread of the server has ended; false after `limit`.
  bool wait_stopped(std::chrono::milliseconds limit);
  // True when the calling thread is one of this server's.
  bool on_own_thread() const;

  ~HttpsServer();
  struct Core;

 private:
  HttpsServer(std::shared_ptr<Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}
  std::shared_ptr<Core> core_;
  std::uint16_t port_ = 0;
};

// The TLS identity check of create() alone: true when `chain_pem` and
// `key_pem` make a usable server identity.
bool usable_tls_identity(std::string_view chain_pem, std::string_view key_pem);

}  // namespace tesmora::workspace
