// Connection states (each connection's thread moves it; stop() reads them):
//   waiting - handshake or waiting for a request head. stop() shuts the
//             socket down at once: no request is lost. An untrusted one may
//             be evicted (shut down) to make room.
//   busy    - a head has arrived; the handler runs or the answer is being
//             written (HTTP/2: some stream's request is in progress). Such a
//             connection finishes its request (its answer closes the
//             connection) unless the grace time ends first; then its socket
//             is shut down and its stream sink reports the end. While no
//             handler is at work on it (it only waits for the client: to
//             send a body, to take an answer) it is `client_bound`, and an
//             untrusted one may be evicted like a waiting one.
// The accept thread is the serving task: it accepts until stop() shuts the
// listener down, closes the listener, waits up to the grace time for the
// connections, forces the rest closed, waits for their threads, runs
// `on_end` and ends. A connection is removed from the table before its
// descriptor is closed, so stop() never shuts down a reused descriptor.
// An evicted connection stays in the table until its thread ends but no
// longer counts against the caps. A connection that is evicted, or ends
// without having sent one answer in full, gives its address a point in
// `scores`, which orders the evictions (see room_choice.hpp).
#include "workspace/devices/https_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "platform/allocator.hpp"
#include "platform/sockets.hpp"
#include "workspace/devices/body_budget.hpp"
#include "workspace/devices/device_address.hpp"
#include "workspace/devices/http2_connection.hpp"
#include "workspace/devices/room_choice.hpp"

namespace tesmora::workspace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
using tcp = net::ip::tcp;

namespace {

// The kernel doubles it: 256 KB in flight, plenty for a phone on the LAN.
constexpr int kSendBufferBytes = 128 * 1024;
// An answer leaves in steps of at most one TLS record's worth: a step is
// one write of the TLS stream, however much it is given, so a larger one
// would wait for the client to take all of it under one step's deadline.
constexpr std::size_t kWriteStepBytes = 16 * 1024;
// While untrusted connections come and go, free memory goes back to the
// system at most this often.
constexpr auto kReleaseInterval = std::chrono::seconds(5);

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

BioPtr memory_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// Selects "h2" when the client lists it, else "http/1.1". Without either the
// handshake goes on with no protocol selected (and HTTP/1.1 is spoken).
int select_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
  static const unsigned char kServed[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kServed, sizeof kServed, offered, offered_length) ==
      OPENSSL_NPN_NEGOTIATED) {
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// The number of private key blocks in `pem` (PKCS#8, SEC1 and PKCS#1 labels).
int private_key_blocks(std::string_view pem) {
  auto bio = memory_bio(pem);
  if (!bio) return 0;
  int count = 0;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  while (PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
    const std::string_view label(name);
    if (label == "PRIVATE KEY" || label == "EC PRIVATE KEY" || label == "RSA PRIVATE KEY") ++count;
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(length));
  }
  ERR_clear_error();
  return count;
}

// The server's TLS context: TLS 1.2 or newer, no compression, no
// renegotiation, no client certificate, the chain and key given.
std::shared_ptr<net::ssl::context> make_tls_context(std::string_view chain_pem, std::string_view key_pem) {
  auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // TLS 1.2 with forward secrecy and AEAD only (TLS 1.3 suites all are).
  if (SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1) {
    ERR_clear_error();
    return nullptr;
  }
  SSL_CTX_set_alpn_select_cb(ctx, &select_protocol, nullptr);

  auto chain = memory_bio(chain_pem);
  if (!chain) return nullptr;
  int certificates = 0;
  while (true) {
    CertPtr cert(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert) break;
    const int used = certificates == 0 ? SSL_CTX_use_certificate(ctx, cert.get())
                                       : static_cast<int>(SSL_CTX_add1_chain_cert(ctx, cert.get()));
    if (used != 1) {
      ERR_clear_error();
      return nullptr;
    }
    ++certificates;
  }
  ERR_clear_error();
  if (certificates == 0 || private_key_blocks(key_pem) != 1) return nullptr;

  auto key_bio = memory_bio(key_pem);
  if (!key_bio) return nullptr;
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  const bool usable = key && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  ERR_clear_error();
  return usable ? context : nullptr;
}

// Splits an origin-form or absolute-form target.
void split_target(HttpRequest& request) {
  std::string_view rest = request.target;
  if (!rest.starts_with('/')) {
    const auto scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos) {
      rest.remove_prefix(scheme_end + 3);
      const auto authority_end = rest.find_first_of("/?");
      request.authority = std::string(rest.substr(0, authority_end));
      rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    }
  }
  const auto query_at = rest.find('?');
  request.path = std::string(rest.substr(0, query_at));
  if (query_at != std::string_view::npos) request.query = std::string(rest.substr(query_at + 1));
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lowercase(name);
  for (const auto& [key, value] : headers)
    if (ascii_lowercase(key) == wanted) return std::string_view(value);
  return std::nullopt;
}

void HttpRequest::trust_connection() {
  if (connection_trusted) return;
  connection_trusted = true;
  if (connection_truster) connection_truster();
}

BodyStatus HttpRequest::read_body() {
  if (!body_status) body_status = body_reader ? body_reader(body) : BodyStatus::read;
  return *body_status;
}

void HttpResponse::set_header(std::string_view name, std::string_view value) {
  const std::string wanted = ascii_lowercase(name);
  std::erase_if(headers, [&](const auto& header) { return ascii_lowercase(header.first) == wanted; });
  headers.emplace_back(std::string(name), std::string(value));
}

HttpResponse HttpResponse::text(int status, std::string_view body) {
  HttpResponse response;
  response.status = status;
  response.set_header("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(body);
  return response;
}

bool usable_tls_identity(std::string_view chain_pem, std::string_view key_pem) {
  return make_tls_context(chain_pem, key_pem) != nullptr;
}

struct HttpsServer::Core : std::enable_shared_from_this<Core> {
  struct Connection {
    int fd = -1;
    std::string peer;
    bool waiting = true;
    bool client_bound = false;  // busy, but only waiting for the client
    bool trusted = false;
    bool evicted = false;  // shut down to make room; no longer counted
    bool answered = false;  // some answer of it has been sent in full
  };

  Core(HttpsServerLimits limits, HttpHandler handler, std::shared_ptr<net::ssl::context> tls,
       platform::UniqueFd listener)
      : limits(limits),
        handler(std::move(handler)),
        tls(std::move(tls)),
        bodies(limits.max_buffered_body_bytes),
        listener(std::move(listener)) {}

  // Constant after construction.
  const HttpsServerLimits limits;
  const HttpHandler handler;
  const std::shared_ptr<net::ssl::context> tls;
  // Has its own synchronisation.
  BodyBudget bodies;

  std::mutex mu;  // guards the members below
  std::condition_variable changed;
  platform::UniqueFd listener;  // closed by the accept thread, or by stop() before start()
  std::map<std::uint64_t, Connection> connections;  // by id: oldest first
  std::map<std::string, std::size_t> per_address;  // counted connections only
  std::size_t counted = 0;                          // connections not evicted
  AddressScores scores;  // of connections evicted or ended without an answer
  std::uint64_t next_id = 0;
  bool started = false;
  bool stopping = false;  // stop() was called, or serving ended
  bool forced = false;    // the grace time is over: every connection is being closed
  bool listener_closed = false;
  std::chrono::steady_clock::time_point last_release;  // of free memory, by a connection's end
  std::set<std::thread::id> threads;
  std::size_t live_threads = 0;
  std::function<void(bool)> on_end;

  void shut_down_locked(const std::unique_lock<std::mutex>&, bool waiting_only) {
    for (const auto& [id, connection] : connections)
      if (!waiting_only || connection.waiting) platform::shutdown_socket(connection.fd);
  }

  std::size_t held_by(const std::string& peer) const {
    const auto it = per_address.find(peer);
    return it == per_address.end() ? 0 : it->second;
  }

  void uncount_locked(const std::unique_lock<std::mutex>&, const std::string& peer) {
    if (--per_address[peer] == 0) per_address.erase(peer);
    --counted;
  }

  // An untrusted connection that holds its slot without a handler at work
  // for it (in its handshake, waiting for a request head, or waiting for
  // its client to send a body or take an answer) may be shut down to make
  // room for a connection of `newcomer`, whatever its address holds: a
  // client loses nothing it was being served. The choice is choose_room's
  // (room_choice.hpp), by the addresses' scores; the evicted connection's
  // address gains a point. False when none qualifies: the newcomer is then
  // refused.
  bool make_room_locked(const std::unique_lock<std::mutex>& lock, const std::string& newcomer,
                        std::chrono::steady_clock::time_point now) {
    std::vector<Connection*> table;
    std::vector<RoomCandidate> candidates;
    for (auto& [id, connection] : connections) {  // oldest first
      if (connection.evicted) continue;
      table.push_back(&connection);
      candidates.push_back({.address = connection.peer,
                            .score = scores.score(connection.peer, now),
                            .evictable = !connection.trusted && (connection.waiting || connection.client_bound)});
    }
    const auto chosen = choose_room(candidates, scores.score(newcomer, now));
    if (!chosen) return false;
    Connection& victim = *table[*chosen];
    victim.evicted = true;
    platform::shutdown_socket(victim.fd);
    uncount_locked(lock, victim.peer);
    scores.add(victim.peer, now);
    return true;
  }

  void thread_started() {
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  }
  void thread_ended() {
    std::lock_guard lock(mu);
    threads.erase(std::this_thread::get_id());
    --live_threads;
    changed.notify_all();
  }

  void serve();
  void run_connection(std::uint64_t id, int fd, std::string peer);
  // Takes ended connection `id` of `peer` out of the table (its address
  // scores a point when it never sent an answer). True when free memory is
  // to go back to the system now.
  bool forget_connection(std::uint64_t id, const std::string& peer);
  bool set_waiting(std::uint64_t id, bool waiting);
  // Marks a busy connection as only waiting for its client (or not); false
  // when it has been evicted.
  bool set_client_bound(std::uint64_t id, bool client_bound);
  bool trusted(std::uint64_t id);
  // Notes that connection `id` has sent an answer in full.
  void mark_answered(std::uint64_t id) {
    std::lock_guard lock(mu);
    connections.at(id).answered = true;
  }
  // What the server sets on every request of connection `id`.
  void prepare_request(std::uint64_t id, const std::string& peer, HttpRequest& request);
  // The hooks of HTTP/2 connection `id`.
  Http2Hooks http2_hooks(std::uint64_t id, const std::string& peer);
};

void HttpsServer::Core::prepare_request(std::uint64_t id, const std::string& peer, HttpRequest& request) {
  request.client_address = peer;
  {
    std::lock_guard lock(mu);
    request.connection_trusted = connections.at(id).trusted;
  }
  request.connection_truster = [this, id] {
    std::lock_guard lock(mu);
    connections.at(id).trusted = true;
  };
}

Http2Hooks HttpsServer::Core::http2_hooks(std::uint64_t id, const std::string& peer) {
  return Http2Hooks{
      .limits = &limits,
      .handler = &handler,
      .prepare = [this, id, peer](HttpRequest& request) { prepare_request(id, peer, request); },
      .activity =
          [this, id](std::size_t active, std::size_t at_work) {
            std::lock_guard lock(mu);
            Connection& connection = connections.at(id);
            connection.waiting = active == 0;
            connection.client_bound = active > 0 && at_work == 0;
            return (active == 0 ? !stopping : !forced) && !connection.evicted;
          },
      .trusted = [this, id] { return trusted(id); },
      .answered = [this, id] { mark_answered(id); },
      .bodies = &bodies,
      .forced =
          [this] {
            std::lock_guard lock(mu);
            return forced;
          },
      .spawn =
          [this](std::function<void()> work) {
            std::lock_guard lock(mu);
            ++live_threads;
            try {
              std::thread([self = shared_from_this(), work = std::move(work)] {
                self->thread_started();
                work();
                self->thread_ended();
              }).detach();
            } catch (const std::system_error&) {
              --live_threads;
              return false;
            }
            return true;
          },
  };
}

// False when the connection is to end: stopping (for a wait), forced (for
// a request) or evicted.
bool HttpsServer::Core::set_waiting(std::uint64_t id, bool waiting) {
  std::lock_guard lock(mu);
  Connection& connection = connections.at(id);
  connection.waiting = waiting;
  connection.client_bound = false;
  return (waiting ? !stopping : !forced) && !connection.evicted;
}

bool HttpsServer::Core::set_client_bound(std::uint64_t id, bool client_bound) {
  std::lock_guard lock(mu);
  Connection& connection = connections.at(id);
  connection.client_bound = client_bound;
  return !connection.evicted;
}

bool HttpsServer::Core::trusted(std::uint64_t id) {
  std::lock_guard lock(mu);
  return connections.at(id).trusted;
}

void HttpsServer::Core::serve() {
  thread_started();
  while (true) {
    std::string peer;
    const int fd = platform::accept_connection(listener.get(), peer);
    const int accept_errno = errno;
    std::unique_lock lock(mu);
    if (fd < 0) {
      if (stopping || accept_errno == EINVAL || accept_errno == EBADF || accept_errno == ENOTSOCK) break;
      // Out of descriptors or an aborted connection: try again shortly.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    platform::UniqueFd accepted(fd);
    if (stopping) break;
    if (held_by(peer) >= limits.max_connections_per_address) continue;  // closed at once
    if (counted >= limits.max_connections && !make_room_locked(lock, peer, std::chrono::steady_clock::now()))
      continue;
    const std::uint64_t id = next_id++;
    connections.emplace(id, Connection{.fd = fd, .peer = peer});
    ++per_address[peer];
    ++counted;
    ++live_threads;
    try {
      std::thread([self = shared_from_this(), id, fd = accepted.release(), peer] {
        self->run_connection(id, fd, peer);
      }).detach();
    } catch (const std::system_error&) {
      connections.erase(id);
      uncount_locked(lock, peer);
      --live_threads;
      platform::UniqueFd(fd).close();  // the connection thread never started
    }
  }

  std::unique_lock lock(mu);
  const bool stopped = stopping;
  stopping = true;
  listener.close();
  listener_closed = true;
  shut_down_locked(lock, /*waiting_only=*/true);
  changed.notify_all();
  changed.wait_for(lock, limits.grace, [&] { return connections.empty(); });
  forced = true;
  shut_down_locked(lock, /*waiting_only=*/false);
  changed.notify_all();
  // Only this thread is left once every connection thread has ended.
  changed.wait(lock, [&] { return live_threads == 1; });
  auto end = std::move(on_end);
  lock.unlock();
  if (end) end(stopped);
  thread_ended();
}

namespace {

// The chunk writer of a streamed answer on one connection; `write_chunk`
// writes one chunk (the last one when asked) under the answer's deadlines.
class ChunkSink final : public StreamSink {
 public:
  ChunkSink(std::function<bool(std::string_view bytes, bool last)> write_chunk, HttpsServer::Core& core)
      : write_chunk_(std::move(write_chunk)), core_(core) {}

  bool write(std::string_view bytes) override {
    if (!ok_) return false;
    if (bytes.empty()) return true;
    {
      std::lock_guard lock(core_.mu);
      if (core_.forced) return ok_ = false;
    }
    return ok_ = write_chunk_(bytes, false);
  }

  bool wait_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(core_.mu);
    return !core_.changed.wait_for(lock, duration, [&] { return core_.forced; });
  }

  bool finish() { return ok_ && write_chunk_({}, true); }

 private:
  const std::function<bool(std::string_view, bool)> write_chunk_;
  HttpsServer::Core& core_;
  bool ok_ = true;
};

template <class Message>
void copy_headers(Message& message, const HttpResponse& response) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

using RequestParser = beast_http::request_parser<beast_http::string_body>;

// One accepted connection, on the thread that serves it: its TLS stream on
// an io_context of its own, each operation run to its end before the next
// starts. Connection-level state (waiting, client-bound, trusted, answered)
// goes to the server's table through `core`.
class ServedConnection {
 public:
  // Takes `fd` over (it is closed with the stream) and sets the socket's
  // options; a failure there leaves the connection closed before its
  // handshake.
  ServedConnection(HttpsServer::Core& core, std::uint64_t id, int fd, const std::string& peer)
      : core_(core), id_(id), peer_(peer), stream_(io_, *core.tls), tcp_layer_(beast::get_lowest_layer(stream_)) {
    tcp_layer_.socket().assign(tcp::v4(), fd, error_);
    // An answer leaves in several writes (TLS records, head and body); with
    // Nagle's algorithm a later one waits for the client's delayed ACK of
    // the first, about 40 ms per request on a kept-alive connection.
    if (!error_) tcp_layer_.socket().set_option(tcp::no_delay(true), error_);
    // A fixed send buffer: grown by the kernel, it takes up to 4 MB of
    // answers a client never reads before a write blocks, per connection,
    // and keeps the server encrypting for a client that takes nothing.
    if (!error_) tcp_layer_.socket().set_option(net::socket_base::send_buffer_size(kSendBufferBytes), error_);
  }
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  // The TLS handshake, by the handshake deadline and the first request's;
  // a connection that chose HTTP/2 is served here to its end. True when
  // HTTP/1.1 requests are to be read next.
  bool open(std::chrono::steady_clock::time_point accepted_at,
            std::chrono::steady_clock::time_point first_request_deadline) {
    if (error_) return false;
    tcp_layer_.expires_at(std::min(accepted_at + core_.limits.handshake_timeout, first_request_deadline));
    stream_.async_handshake(net::ssl::stream_base::server, [&](beast::error_code e) { error_ = e; });
    run();
    if (error_) return false;
    const unsigned char* protocol = nullptr;
    unsigned protocol_length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &protocol, &protocol_length);
    if (std::string_view(reinterpret_cast<const char*>(protocol), protocol_length) == "h2") {
      const Http2Hooks hooks = core_.http2_hooks(id_, peer_);
      serve_http2(stream_, io_, hooks, first_request_deadline);
      return false;
    }
    return true;
  }

  // Reads and answers requests until the connection is to end: the client
  // or the answer does not keep it alive, a read or write fails, or the
  // server stops or evicts it.
  void serve_requests(std::chrono::steady_clock::time_point first_request_deadline) {
    bool first_request = true;
    while (core_.set_waiting(id_, true)) {
      const auto head_deadline = std::chrono::steady_clock::now() + core_.limits.head_timeout;
      auto head = read_head(first_request ? std::min(head_deadline, first_request_deadline) : head_deadline);
      first_request = false;
      if (!head) break;
      if (!core_.set_waiting(id_, false)) break;
      if (!answer(*head)) break;
    }
  }

  void close() {
    beast::error_code ignored;
    tcp_layer_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_layer_.socket().close(ignored);
  }

 private:
  // Runs the operation just started to its end on this thread.
  void run() {
    io_.restart();
    io_.run();
  }

  // The next request's head, read by `deadline`; none when the connection
  // is to end. A malformed or oversized head gets a short answer first; a
  // timeout, a closed connection or a stop gets none.
  std::unique_ptr<RequestParser> read_head(std::chrono::steady_clock::time_point deadline) {
    auto head = std::make_unique<RequestParser>();
    head->header_limit(static_cast<std::uint32_t>(core_.limits.max_head_bytes));
    // The body's cap applies when the body is read: no limit may refuse
    // a request before its head has been seen by the handler.
    head->body_limit(std::numeric_limits<std::uint64_t>::max());
    tcp_layer_.expires_at(deadline);
    beast_http::async_read_header(stream_, buffer_, *head, [&](beast::error_code e, std::size_t) { error_ = e; });
    run();
    if (!error_) return head;
    const bool bad_head = error_.category() == beast_http::make_error_code(beast_http::error::bad_target).category() &&
                          error_ != beast_http::error::end_of_stream && error_ != beast_http::error::partial_message;
    if (bad_head && core_.set_waiting(id_, false)) refuse_head(error_ == beast_http::error::header_limit);
    return nullptr;
  }

  void refuse_head(bool too_large) {
    beast_http::response<beast_http::string_body> refusal{too_large ? beast_http::status::request_header_fields_too_large
                                                                    : beast_http::status::bad_request,
                                                          11};
    refusal.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    refusal.body() = too_large ? "Request head too large." : "Malformed request.";
    refusal.keep_alive(false);
    refusal.prepare_payload();
    tcp_layer_.expires_after(core_.limits.write_timeout);
    beast_http::async_write(stream_, refusal, [&](beast::error_code, std::size_t) {});
    run();
  }

  // Hands the request of `head` to the handler and writes its answer. True
  // when the connection stays open for another request.
  bool answer(RequestParser& head) {
    HttpRequest request;
    const auto& message = head.get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    core_.prepare_request(id_, peer_, request);
    split_target(request);
    const bool client_keeps_alive = message.keep_alive();
    bool body_pending = !head.is_done();
    request.body_reader = [&](std::string& body) {
      if (!body_pending) return BodyStatus::read;
      const BodyStatus status = read_body(head, body);
      if (status == BodyStatus::read) body_pending = false;
      return status;
    };

    HttpResponse response = core_.handler(request);
    bool keep_alive;
    {
      std::lock_guard lock(core_.mu);
      // An unread body stays in the connection: it cannot carry another request.
      keep_alive = client_keeps_alive && !body_pending && !core_.stopping;
    }
    // A streamed answer keeps its handler at work; any other answer only
    // waits for the client to take it.
    const bool streamed = response.stream && request.method != "HEAD";
    if (!streamed && !core_.set_client_bound(id_, true)) return false;
    if (!write_answer(request, response, keep_alive)) return false;
    core_.mark_answered(id_);
    if (body_pending) drop_unread_body();
    return keep_alive;
  }

  // The body of the request of `head`, up to the cap of the connection's
  // trust; its new bytes are counted in the server's body budget as they
  // arrive, the whole within the body deadline.
  BodyStatus read_body(RequestParser& head, std::string& body) {
    const bool patient = core_.trusted(id_);
    const std::size_t cap = patient ? core_.limits.max_body_bytes
                                    : std::min(core_.limits.max_body_bytes, core_.limits.max_connection_body_bytes);
    const auto declared = head.content_length();
    if (declared && *declared > cap) return BodyStatus::too_large;
    head.body_limit(cap);
    if (!core_.set_client_bound(id_, true)) return BodyStatus::failed;
    tcp_layer_.expires_after(core_.limits.body_timeout);
    BodyStatus status = BodyStatus::read;
    std::size_t counted = 0;
    while (!head.is_done()) {
      beast_http::async_read_some(stream_, buffer_, head, [&](beast::error_code e, std::size_t) { error_ = e; });
      run();
      if (error_) {
        status = error_ == beast_http::error::body_limit ? BodyStatus::too_large : BodyStatus::failed;
        break;
      }
      const std::size_t held = head.get().body().size();
      if (held > counted) {
        if (!core_.bodies.take(held - counted, patient)) {
          status = BodyStatus::busy;
          break;
        }
        counted = held;
      }
    }
    core_.bodies.give_back(counted);
    if (!core_.set_client_bound(id_, false)) status = BodyStatus::failed;
    if (status != BodyStatus::read) {
      // The part received is of no use: its memory goes back at once.
      std::string().swap(head.get().body());
      return status;
    }
    body = std::move(head.get().body());
    return BodyStatus::read;
  }

  // Writes `response`: the head alone to a HEAD request, chunks as a
  // streamed answer produces them, or the whole body. False when a write
  // failed or the connection is to end.
  bool write_answer(const HttpRequest& request, HttpResponse& response, bool keep_alive) {
    const auto status = static_cast<beast_http::status>(static_cast<unsigned>(response.status));
    if (request.method == "HEAD") {
      // The head a GET would have had; no body, no stream run.
      beast_http::response<beast_http::empty_body> out{status, request.version};
      copy_headers(out, response);
      // In the order the GET's answer sets them.
      if (response.stream) {
        out.chunked(true);
        out.keep_alive(keep_alive);
      } else {
        out.keep_alive(keep_alive);
        out.content_length(response.body.size());
      }
      response.stream = nullptr;
      beast_http::response_serializer<beast_http::empty_body> serializer{out};
      serializer.split(true);
      return write_message(serializer);
    }
    if (response.stream) {
      beast_http::response<beast_http::empty_body> out{status, request.version};
      copy_headers(out, response);
      out.chunked(true);
      out.keep_alive(keep_alive);
      beast_http::response_serializer<beast_http::empty_body> serializer{out};
      serializer.split(true);
      if (!write_message(serializer)) return false;
      ChunkSink sink(
          [&](std::string_view bytes, bool last) {
            if (last) return write_buffers(beast_http::make_chunk_last());
            return write_buffers(beast_http::make_chunk(net::const_buffer(bytes.data(), bytes.size())));
          },
          core_);
      response.stream(sink);
      return core_.set_client_bound(id_, true) && sink.finish();
    }
    beast_http::response<beast_http::string_body> out{status, request.version};
    copy_headers(out, response);
    out.body() = std::move(response.body);
    out.keep_alive(keep_alive);
    out.prepare_payload();
    beast_http::response_serializer<beast_http::string_body> serializer{out};
    return write_message(serializer);
  }

  // The client may still be sending the body the answer did not read: read
  // and drop it for a moment (up to twice the cap), so that the answer is
  // not lost to a reset when the connection closes under it.
  void drop_unread_body() {
    tcp_layer_.expires_after(core_.limits.linger);
    std::array<char, 16384> scratch;
    std::size_t dropped = 0;
    while (dropped <= 2 * core_.limits.max_body_bytes) {
      std::size_t got = 0;
      stream_.async_read_some(net::buffer(scratch), [&](beast::error_code e, std::size_t n) {
        error_ = e;
        got = n;
      });
      run();
      if (error_) break;
      dropped += got;
    }
  }

  // Writes an answer in steps of at most one TLS record: `start_step`
  // begins one (setting error_ when it ends), `done` says when all is
  // out. For an untrusted connection the whole has the write deadline and
  // each step the stall deadline, so a client that takes no bytes loses its
  // slot within it. For a trusted one each step has the write deadline and
  // the whole none: an answer lives while it moves, however slow the link.
  bool write_in_steps(const std::function<void()>& start_step, const std::function<bool()>& done) {
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto deadline = now() + core_.limits.write_timeout;
    const bool patient = core_.trusted(id_);
    while (!done()) {
      tcp_layer_.expires_at(patient ? now() + core_.limits.write_timeout
                                    : std::min(deadline, now() + core_.limits.stall_timeout));
      start_step();
      run();
      if (error_) return false;
    }
    return true;
  }

  template <class Buffers>
  bool write_buffers(const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    return write_in_steps(
        [&] {
          stream_.async_write_some(beast::buffers_prefix(kWriteStepBytes, rest),
                                   [&](beast::error_code e, std::size_t n) {
                                     error_ = e;
                                     rest.consume(n);
                                   });
        },
        [&] { return beast::buffer_bytes(rest) == 0; });
  }

  // The whole message, or only its head (the serializer split).
  template <class Serializer>
  bool write_message(Serializer& serializer) {
    serializer.limit(kWriteStepBytes);
    return write_in_steps(
        [&] {
          beast_http::async_write_some(stream_, serializer, [&](beast::error_code e, std::size_t) { error_ = e; });
        },
        [&] { return serializer.is_done() || (serializer.is_header_done() && serializer.split()); });
  }

  HttpsServer::Core& core_;
  const std::uint64_t id_;
  const std::string& peer_;
  net::io_context io_{1};
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::tcp_stream& tcp_layer_;
  beast::error_code error_;  // of the operation run last
  beast::flat_buffer buffer_;
};

}  // namespace

void HttpsServer::Core::run_connection(std::uint64_t id, int fd, std::string peer) {
  thread_started();
  bool release_memory = false;
  const auto accepted_at = std::chrono::steady_clock::now();
  const auto first_request_deadline = accepted_at + limits.first_request_timeout;
  {
    ServedConnection connection(*this, id, fd, peer);
    if (connection.open(accepted_at, first_request_deadline)) connection.serve_requests(first_request_deadline);
    release_memory = forget_connection(id, peer);
    connection.close();
  }
  // What the connection's buffers, answers and bodies left free in the
  // allocator's arenas goes back to the system (see allocator.hpp) once no
  // untrusted connection is left (an attack is over, or a phone's request
  // is done), and now and then while they last.
  if (release_memory) platform::release_free_memory();
  thread_ended();
}

bool HttpsServer::Core::forget_connection(std::uint64_t id, const std::string& peer) {
  std::unique_lock lock(mu);
  const auto now = std::chrono::steady_clock::now();
  const Connection& connection = connections.at(id);
  // An evicted connection's address has had its point already.
  if (!connection.evicted) {
    uncount_locked(lock, peer);
    if (!connection.answered) scores.add(peer, now);
  }
  connections.erase(id);
  changed.notify_all();
  const bool untrusted_left = std::ranges::any_of(connections, [](const auto& entry) { return !entry.second.trusted; });
  if (untrusted_left && now - last_release < kReleaseInterval) return false;
  last_release = now;
  return true;
}

std::expected<std::shared_ptr<HttpsServer>, HttpsServer::Failure> HttpsServer::create(
    const std::string& address, std::uint16_t port, std::string_view chain_pem, std::string_view key_pem,
    HttpsServerLimits limits, HttpHandler handler) {
  auto tls = make_tls_context(chain_pem, key_pem);
  if (!tls) return std::unexpected(Failure::tls);
  const auto octets = parse_dotted_ipv4(address);
  if (!octets) return std::unexpected(Failure::listener);
  auto listener = platform::bind_tcp_listener(*octets, port);
  if (!listener.valid()) return std::unexpected(Failure::listener);
  const std::uint16_t bound = platform::local_port(listener.get());
  auto core = std::make_shared<Core>(limits, std::move(handler), std::move(tls), std::move(listener));
  return std::shared_ptr<HttpsServer>(new HttpsServer(std::move(core), bound));
}

void HttpsServer::start(std::function<void(bool)> on_end) {
  std::lock_guard lock(core_->mu);
  if (core_->started || core_->stopping) return;
  core_->started = true;
  core_->on_end = std::move(on_end);
  ++core_->live_threads;
  std::thread([core = core_] { core->serve(); }).detach();
}

void HttpsServer::stop() {
  std::unique_lock lock(core_->mu);
  if (core_->stopping && (core_->listener_closed || !core_->started)) return;
  core_->stopping = true;
  if (!core_->started) {
    core_->listener.close();
    core_->listener_closed = true;
    return;
  }
  platform::shutdown_socket(core_->listener.get());
  core_->shut_down_locked(lock, /*waiting_only=*/true);
  // The accept thread wakes and closes the listener; the port is free when
  // this returns. The accept thread never calls stop() itself.
  core_->changed.wait(lock, [&] { return core_->listener_closed; });
}

bool HttpsServer::wait_stopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mu);
  return core_->changed.wait_for(lock, limit, [&] { return core_->live_threads == 0; });
}

bool HttpsServer::on_own_thread() const {
  std::lock_guard lock(core_->mu);
  return core_->threads.contains(std::this_thread::get_id());
}

HttpsServer::~HttpsServer() { stop(); }

}  // namespace tesmora::workspace
