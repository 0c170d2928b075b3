// Threads: the session, the streams map, the timers and the write buffer
// belong to the connection's thread (inside io.run()). A request thread
// touches the session only through closures it posts to `io`, and shares
// with the connection's thread only the members guarded by `mu_` (and each
// Stream's guarded members). Lock order: `mu_`, then the server's own lock
// (taken inside the hooks).
#include "workspace/devices/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/text.hpp"

namespace tesmora::workspace {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kWriteBatch = 65536;
constexpr std::int32_t kStreamWindow = 65535;
constexpr std::size_t kMaxContinuations = 8;
constexpr std::size_t kMaxQueuedAcks = 64;
constexpr std::size_t kMaxSettingsEntries = 16;

// Frames a client may send: a burst, then so many a second.
class FrameBudget {
 public:
  FrameBudget(double burst, double per_second)
      : burst_(burst), per_second_(per_second), tokens_(burst), last_(Clock::now()) {}
  bool take() {
    const auto now = Clock::now();
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * per_second_);
    last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  const double burst_;
  const double per_second_;
  double tokens_;
  Clock::time_point last_;
};

// Header fields that belong to one HTTP/1.1 connection; never sent on h2.
bool connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "content-length";
}

// One request stream. `request` and `head_bytes` belong to the connection's
// thread until the head is complete, then `request` to the request thread.
struct Stream {
  std::int32_t id = 0;
  HttpRequest request;
  std::size_t head_bytes = 0;
  bool counted = false;  // the head is complete: an active request
  bool draining = false;        // answered; the unread rest of the body is dropped
  std::size_t dropped = 0;      // body bytes dropped while draining
  bool answering = false;       // an answer body is submitted and its end not yet sent
  // Guarded by the connection's `mu_`:
  std::string body;             // received, not yet handed to the handler
  std::size_t charged = 0;      // of `body`, counted in the connection's and server's budgets
  std::size_t unconsumed = 0;   // received bytes not yet given back to the stream window
  bool body_wanted = false;     // the handler is reading the body
  bool too_large = false;
  bool body_dropped = false;    // refused or past its deadline: nothing more is kept
  bool remote_done = false;     // END_STREAM received
  bool closed = false;          // the stream (or the connection) has ended
  std::string out;              // answer bytes not yet taken by the session
  std::size_t out_taken = 0;    // of `out`
  bool out_done = false;        // no more answer bytes will come
};

class Connection {
 public:
  Connection(TlsStream& stream, net::io_context& io, const Http2Hooks& hooks, Clock::time_point first_deadline)
      : stream_(stream),
        io_(io),
        hooks_(hooks),
        limits_(*hooks.limits),
        first_deadline_(first_deadline),
        idle_timer_(io),
        write_timer_(io),
        stall_timer_(io) {}
  ~Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void run();

 private:
  class Sink;

  bool make_session();
  void start_read();
  void pump();
  void close();
  void end_gracefully(std::uint32_t code);
  void arm_idle();
  bool is_trusted();
  bool window_blocked();
  void watch_stall();
  bool charge_locked(const std::unique_lock<std::mutex>&, Stream& stream, std::size_t bytes, std::uint32_t& refusal);
  void uncharge_locked(const std::unique_lock<std::mutex>&, Stream& stream);
  void begin_request(const std::shared_ptr<Stream>& stream);
  void start_workers();
  void work();
  void serve(const std::shared_ptr<Stream>& stream);
  BodyStatus read_body(const std::shared_ptr<Stream>& stream, std::string& body);
  void respond(const std::shared_ptr<Stream>& stream, const HttpResponse& response, bool has_body,
               std::size_t body_size);
  void post_locked(const std::unique_lock<std::mutex>&, std::function<void()> work);
  // A queued stream counts as work while some request thread is free to
  // take it; behind busy threads it waits like they do.
  bool activity_locked(const std::unique_lock<std::mutex>&) {
    const std::size_t starting = !queue_.empty() && workers_ > handlers_ ? 1 : 0;
    return hooks_.activity(active_, handlers_ - on_client_ + starting);
  }
  Stream* stream_of(std::int32_t id) {
    return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }

  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* self);
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t flags, void* self);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                           std::size_t length, void* self);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static ssize_t read_answer(nghttp2_session*, std::int32_t id, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* self);

  // Constant after construction.
  TlsStream& stream_;
  net::io_context& io_;
  const Http2Hooks& hooks_;
  const HttpsServerLimits& limits_;
  const Clock::time_point first_deadline_;

  // The connection's thread only.
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::array<std::uint8_t, kReadChunk> read_buffer_{};
  std::string write_buffer_;
  bool writing_ = false;
  bool reading_done_ = false;  // the session failed: only what is queued is still sent
  bool closed_ = false;
  bool first_seen_ = false;
  bool trusted_ = false;  // once true, stays
  std::uint64_t idle_round_ = 0;
  std::uint64_t write_round_ = 0;
  net::steady_timer idle_timer_;
  net::steady_timer write_timer_;
  // Sending progress: DATA frames of answers with bytes in them, counted as
  // the session gives them out (a socket that takes none is the write
  // timer's). A window granted that lets an answer move shows as the bytes
  // it lets out; frames that move nothing (SETTINGS, PING, a connection
  // grant while every answer's stream window is 0) never count. The stall
  // timer runs while an answer waits for a window on an untrusted connection.
  std::uint64_t progress_ = 0;
  std::uint64_t stall_mark_ = 0;
  bool stall_armed_ = false;
  net::steady_timer stall_timer_;
  // Streams dropping the unread rest of their body, until these end.
  std::map<std::int32_t, std::unique_ptr<net::steady_timer>> lingering_;
  FrameBudget pings_{20, 2};
  FrameBudget settings_{10, 1};

  std::mutex mu_;  // guards the members below and each Stream's guarded members
  std::condition_variable changed_;
  std::size_t active_ = 0;     // streams with a complete head, not yet closed
  std::size_t handlers_ = 0;   // handlers running
  std::size_t on_client_ = 0;  // of them, waiting for a body or for the client to take an answer
  std::size_t workers_ = 0;    // request threads running
  std::size_t idle_ = 0;       // of them, waiting for a stream
  std::size_t buffered_ = 0;   // request body bytes charged to this connection
  std::deque<std::shared_ptr<Stream>> queue_;  // complete heads no thread has taken yet
  bool ended_ = false;       // the session is over: nothing more is posted
};

// The chunk writer of a streamed answer on one stream.
class Connection::Sink final : public StreamSink {
 public:
  Sink(Connection& connection, std::shared_ptr<Stream> stream)
      : connection_(connection), stream_(std::move(stream)) {}

  bool write(std::string_view bytes) override {
    if (!ok_) return false;
    if (bytes.empty()) return true;
    if (connection_.hooks_.forced()) return ok_ = false;
    std::unique_lock lock(connection_.mu_);
    Stream& stream = *stream_;
    if (stream.closed || connection_.ended_) return ok_ = false;
    stream.out.append(bytes);
    connection_.post_locked(lock, [&connection = connection_, id = stream.id] {
      if (connection.closed_) return;
      nghttp2_session_resume_data(connection.session_, id);
      connection.pump();
    });
    ++connection_.on_client_;
    (void)connection_.activity_locked(lock);
    const bool taken = connection_.changed_.wait_for(lock, connection_.limits_.write_timeout, [&] {
      return stream.out.empty() || stream.closed || connection_.ended_;
    });
    --connection_.on_client_;
    (void)connection_.activity_locked(lock);
    return ok_ = taken && stream.out.empty() && !stream.closed && !connection_.ended_;
  }

  bool wait_for(std::chrono::milliseconds duration) override {
    if (connection_.hooks_.forced()) return false;
    std::unique_lock lock(connection_.mu_);
    return !connection_.changed_.wait_for(lock, duration,
                                          [&] { return stream_->closed || connection_.ended_; });
  }

  void finish() {
    std::unique_lock lock(connection_.mu_);
    stream_->out_done = true;
    connection_.post_locked(lock, [&connection = connection_, id = stream_->id] {
      if (connection.closed_) return;
      nghttp2_session_resume_data(connection.session_, id);
      connection.pump();
    });
  }

 private:
  Connection& connection_;
  std::shared_ptr<Stream> stream_;
  bool ok_ = true;
};

bool Connection::make_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  nghttp2_option_set_no_auto_window_update(options, 1);
  nghttp2_option_set_max_outbound_ack(options, kMaxQueuedAcks);
  nghttp2_option_set_max_settings(options, kMaxSettingsEntries);
  nghttp2_option_set_max_continuations(options, kMaxContinuations);
  // Rapid reset: a burst of four rounds of streams, then ten a second.
  nghttp2_option_set_stream_reset_rate_limit(options, 4 * limits_.max_streams_per_connection, 10);
  const int made = nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) {
    session_ = nullptr;
    return false;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<std::uint32_t>(limits_.max_streams_per_connection)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(limits_.max_head_bytes)},
  };
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

void Connection::run() {
  if (make_session()) {
    beast::get_lowest_layer(stream_).expires_never();
    arm_idle();
    start_read();
    pump();
    io_.restart();
    io_.run();
  }
  std::unique_lock lock(mu_);
  ended_ = true;
  queue_.clear();
  for (auto& [id, stream] : streams_) {
    stream->closed = true;
    uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
  }
  changed_.notify_all();
  changed_.wait(lock, [&] { return workers_ == 0; });
}

void Connection::post_locked(const std::unique_lock<std::mutex>&, std::function<void()> work) {
  if (!ended_) net::post(io_, std::move(work));
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  ++idle_round_;
  ++write_round_;
  idle_timer_.cancel();
  write_timer_.cancel();
  stall_timer_.cancel();
  for (auto& [id, timer] : lingering_) timer->cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(stream_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
}

void Connection::end_gracefully(std::uint32_t code) {
  if (closed_) return;
  nghttp2_session_terminate_session(session_, code);
  pump();
}

// An idle connection (no active request) must bring a complete request head
// within the head deadline (and the first one within the first request's).
void Connection::arm_idle() {
  auto deadline = Clock::now() + limits_.head_timeout;
  if (!first_seen_) deadline = std::min(deadline, first_deadline_);
  const std::uint64_t round = ++idle_round_;
  idle_timer_.expires_at(deadline);
  idle_timer_.async_wait([this, round](beast::error_code error) {
    if (error || round != idle_round_ || closed_) return;
    close();
  });
}

bool Connection::is_trusted() {
  if (!trusted_) trusted_ = hooks_.trusted();
  return trusted_;
}

// True when some answer has bytes (or its end) to send but no flow-control
// window to send them in, the stream's or the connection's.
bool Connection::window_blocked() {
  const std::int32_t connection_window = nghttp2_session_get_remote_window_size(session_);
  std::lock_guard lock(mu_);
  for (const auto& [id, stream] : streams_) {
    if (!stream->answering || stream->closed) continue;
    if (stream->out_taken == stream->out.size() && !stream->out_done) continue;  // the handler owes the bytes
    if (std::min(connection_window, nghttp2_session_get_stream_remote_window_size(session_, id)) <= 0) return true;
  }
  return false;
}

// On an untrusted connection, an answer that waits for a window through a
// whole stall deadline in which no answer bytes left ends the connection: a
// client that never grants a window its answers can use (whatever else it
// sends to look alive) would hold its slot and its threads.
void Connection::watch_stall() {
  if (closed_ || stall_armed_ || !window_blocked() || is_trusted()) return;
  stall_armed_ = true;
  stall_mark_ = progress_;
  stall_timer_.expires_after(limits_.stall_timeout);
  stall_timer_.async_wait([this](beast::error_code error) {
    stall_armed_ = false;
    if (error || closed_ || !window_blocked()) return;
    if (progress_ == stall_mark_) close();
    else watch_stall();
  });
}

// Counts `bytes` of `stream`'s body in the connection's and the server's
// budgets; false with the reset code when an untrusted connection is over one.
bool Connection::charge_locked(const std::unique_lock<std::mutex>&, Stream& stream, std::size_t bytes,
                               std::uint32_t& refusal) {
  const bool trusted = trusted_;
  if (!trusted && buffered_ + bytes > limits_.max_connection_body_bytes) {
    refusal = NGHTTP2_ENHANCE_YOUR_CALM;
    return false;
  }
  if (!hooks_.bodies->take(bytes, trusted)) {
    refusal = NGHTTP2_REFUSED_STREAM;
    return false;
  }
  buffered_ += bytes;
  stream.charged += bytes;
  return true;
}

void Connection::uncharge_locked(const std::unique_lock<std::mutex>&, Stream& stream) {
  hooks_.bodies->give_back(stream.charged);
  buffered_ -= stream.charged;
  stream.charged = 0;
}

void Connection::start_read() {
  stream_.async_read_some(net::buffer(read_buffer_), [this](beast::error_code error, std::size_t got) {
    if (closed_) return;
    if (error) {
      close();
      return;
    }
    const auto used = nghttp2_session_mem_recv(session_, read_buffer_.data(), got);
    if (used < 0) {
      // A flood or protocol fault: send what is queued (the GOAWAY), read no more.
      reading_done_ = true;
      pump();
      return;
    }
    pump();
    if (!closed_ && nghttp2_session_want_read(session_) != 0) start_read();
  });
}

void Connection::pump() {
  if (closed_ || writing_) return;
  write_buffer_.clear();
  while (write_buffer_.size() < kWriteBatch) {
    const std::uint8_t* data = nullptr;
    const auto length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) {
      close();
      return;
    }
    if (length == 0) break;
    write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  if (write_buffer_.empty()) {
    if (reading_done_ || (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0))
      close();
    else watch_stall();
    return;
  }
  writing_ = true;
  const std::uint64_t round = ++write_round_;
  // A socket that takes no bytes: an untrusted client loses the connection
  // within the stall deadline.
  write_timer_.expires_after(is_trusted() ? limits_.write_timeout : limits_.stall_timeout);
  write_timer_.async_wait([this, round](beast::error_code error) {
    if (!error && round == write_round_ && writing_) close();
  });
  net::async_write(stream_, net::buffer(write_buffer_), [this](beast::error_code error, std::size_t) {
    writing_ = false;
    ++write_round_;
    write_timer_.cancel();
    if (closed_) return;
    if (error) {
      close();
      return;
    }
    pump();
  });
}

int Connection::on_begin_frame(nghttp2_session* session, const nghttp2_frame_hd* hd, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  const bool ack = (hd->flags & NGHTTP2_FLAG_ACK) != 0;
  if ((hd->type == NGHTTP2_PING && !ack && !connection.pings_.take()) ||
      (hd->type == NGHTTP2_SETTINGS && !ack && !connection.settings_.take())) {
    nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Connection::on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto& connection = *static_cast<Connection*>(self);
  auto stream = std::make_shared<Stream>();
  stream->id = frame->hd.stream_id;
  connection.streams_[stream->id] = stream;
  nghttp2_session_set_stream_user_data(session, stream->id, stream.get());
  return 0;
}

int Connection::on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                          std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                          std::uint8_t, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  Stream* stream = connection.stream_of(frame->hd.stream_id);
  if (stream == nullptr) return 0;
  // Counted as HPACK counts a field; trailers count with the head.
  stream->head_bytes += name_length + value_length + 32;
  if (stream->head_bytes > connection.limits_.max_head_bytes) {
    nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  if (stream->counted) return 0;  // trailers are not kept
  const std::string_view field(reinterpret_cast<const char*>(name), name_length);
  std::string text(reinterpret_cast<const char*>(value), value_length);
  HttpRequest& request = stream->request;
  if (field == ":method") request.method = std::move(text);
  else if (field == ":path") request.target = std::move(text);
  else if (field == ":authority") request.authority = std::move(text);
  else if (!field.starts_with(':')) request.headers.emplace_back(std::string(field), std::move(text));
  return 0;
}

int Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  const auto found = connection.streams_.find(frame->hd.stream_id);
  if (found == connection.streams_.end()) return 0;
  const std::shared_ptr<Stream> stream = found->second;
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    std::lock_guard lock(connection.mu_);
    stream->remote_done = true;
    connection.changed_.notify_all();
  }
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && !stream->counted)
    connection.begin_request(stream);
  return 0;
}

int Connection::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                              std::size_t length, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  // The connection window is given back at once; each stream's only as its
  // handler reads.
  nghttp2_session_consume_connection(session, length);
  Stream* stream = connection.stream_of(id);
  if (stream == nullptr) return 0;
  (void)connection.is_trusted();  // before the lock: it takes the server's
  std::unique_lock lock(connection.mu_);
  if (stream->draining) {
    nghttp2_session_consume_stream(session, id, length);
    stream->dropped += length;
    if (stream->dropped > 2 * connection.limits_.max_body_bytes)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    return 0;
  }
  std::uint32_t refusal = NGHTTP2_NO_ERROR;
  if (stream->too_large || stream->body_dropped || stream->body.size() + length > connection.limits_.max_body_bytes) {
    if (!stream->body_dropped) stream->too_large = true;
    connection.uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
    stream->unconsumed += length;
  } else if (!connection.charge_locked(lock, *stream, length, refusal)) {
    // Over a budget: the stream is refused and what it holds given back.
    stream->body_dropped = true;
    connection.uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, refusal);
  } else {
    stream->body.append(reinterpret_cast<const char*>(data), length);
    if (stream->body_wanted) nghttp2_session_consume_stream(session, id, length);
    else stream->unconsumed += length;
  }
  connection.changed_.notify_all();
  return 0;
}

int Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  connection.lingering_.erase(id);
  const auto found = connection.streams_.find(id);
  if (found == connection.streams_.end()) return 0;
  const std::shared_ptr<Stream> stream = found->second;
  connection.streams_.erase(found);
  bool keep = true;
  bool idle = false;
  {
    std::unique_lock lock(connection.mu_);
    stream->closed = true;
    connection.uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
    std::erase(connection.queue_, stream);
    connection.changed_.notify_all();
    if (stream->counted) {
      --connection.active_;
      idle = connection.active_ == 0;
      keep = connection.activity_locked(lock);
    }
  }
  if (!keep) connection.end_gracefully(NGHTTP2_NO_ERROR);
  else if (idle) connection.arm_idle();
  return 0;
}

int Connection::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
  if (frame->hd.type == NGHTTP2_DATA && frame->hd.length > 0) ++static_cast<Connection*>(self)->progress_;
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
    return 0;
  auto& connection = *static_cast<Connection*>(self);
  Stream* stream = connection.stream_of(frame->hd.stream_id);
  if (stream == nullptr) return 0;
  stream->answering = false;
  connection.hooks_.answered();
  std::size_t held;
  {
    std::unique_lock lock(connection.mu_);
    if (stream->remote_done) return 0;
    held = std::exchange(stream->unconsumed, 0);
    // No handler will read what was received.
    connection.uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
  }
  // The answer is complete while the client still sends a body the handler
  // did not read: take and drop the rest for a moment (up to twice the cap),
  // so that the client sees its answer rather than a reset; then reset.
  stream->draining = true;
  stream->dropped = held;
  if (held > 0) nghttp2_session_consume_stream(session, stream->id, held);
  auto& timer = connection.lingering_[stream->id];
  timer = std::make_unique<net::steady_timer>(connection.io_, connection.limits_.linger);
  timer->async_wait([&connection, id = stream->id](beast::error_code error) {
    if (error || connection.closed_ || !connection.streams_.contains(id)) return;
    nghttp2_submit_rst_stream(connection.session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    connection.pump();
  });
  return 0;
}

ssize_t Connection::read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                                std::uint32_t* flags, nghttp2_data_source* source, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  auto& stream = *static_cast<Stream*>(source->ptr);
  std::lock_guard lock(connection.mu_);
  const std::size_t left = stream.out.size() - stream.out_taken;
  const std::size_t taken = std::min(left, length);
  std::memcpy(buffer, stream.out.data() + stream.out_taken, taken);
  stream.out_taken += taken;
  if (stream.out_taken == stream.out.size()) {
    stream.out.clear();
    stream.out_taken = 0;
    connection.changed_.notify_all();
    if (stream.out_done) *flags |= NGHTTP2_DATA_FLAG_EOF;
    else if (taken == 0) return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<ssize_t>(taken);
}

void Connection::begin_request(const std::shared_ptr<Stream>& stream) {
  stream->counted = true;
  first_seen_ = true;
  ++idle_round_;
  idle_timer_.cancel();
  HttpRequest& request = stream->request;
  request.version = 20;
  const auto query_at = request.target.find('?');
  request.path = request.target.substr(0, query_at);
  if (query_at != std::string::npos) request.query = request.target.substr(query_at + 1);
  hooks_.prepare(request);
  // Once a handler trusts the connection, the streams waiting for its one
  // thread get threads of their own.
  request.connection_truster = [this, trust = std::move(request.connection_truster)] {
    if (trust) trust();
    std::unique_lock lock(mu_);
    post_locked(lock, [this] {
      if (closed_) return;
      trusted_ = true;
      start_workers();
    });
  };
  (void)is_trusted();  // before the lock: it takes the server's
  bool room;
  {
    std::unique_lock lock(mu_);
    ++active_;
    if (!activity_locked(lock)) {
      lock.unlock();
      close();
      return;
    }
    // A waiting request thread takes it; else a new one, but never more
    // than twice the streams (threads of reset streams may still run), and
    // on an untrusted connection never more than its share: there the
    // stream waits for one of the connection's threads.
    if (idle_ > queue_.size()) {
      queue_.push_back(stream);
      changed_.notify_all();
      (void)activity_locked(lock);
      return;
    }
    const std::size_t threads = trusted_ ? 2 * limits_.max_streams_per_connection
                                         : std::max<std::size_t>(1, limits_.untrusted_request_threads);
    room = workers_ < threads;
    if (room || !trusted_) queue_.push_back(stream);
    if (room) ++workers_;
    (void)activity_locked(lock);
    if (!room && !trusted_) return;
  }
  if (!room) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_REFUSED_STREAM);
    return;
  }
  if (hooks_.spawn([this] { work(); })) return;
  bool refused;
  {
    std::lock_guard lock(mu_);
    --workers_;
    const auto queued = std::find(queue_.begin(), queue_.end(), stream);
    refused = queued != queue_.end();
    if (refused) queue_.erase(queued);
    changed_.notify_all();
  }
  if (refused) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_REFUSED_STREAM);
}

// Starts request threads for queued streams no thread is free for, as many
// as the connection may run.
void Connection::start_workers() {
  std::size_t started;
  {
    std::lock_guard lock(mu_);
    const std::size_t threads = trusted_ ? 2 * limits_.max_streams_per_connection
                                         : std::max<std::size_t>(1, limits_.untrusted_request_threads);
    const std::size_t unserved = queue_.size() > idle_ ? queue_.size() - idle_ : 0;
    started = std::min(unserved, workers_ < threads ? threads - workers_ : 0);
    workers_ += started;
  }
  for (std::size_t i = 0; i < started; ++i) {
    if (hooks_.spawn([this] { work(); })) continue;
    std::lock_guard lock(mu_);
    --workers_;
    changed_.notify_all();
  }
}

// A request thread: serves queued streams until the connection ends.
void Connection::work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
    --idle_;
    if (queue_.empty()) break;
    const std::shared_ptr<Stream> stream = std::move(queue_.front());
    queue_.pop_front();
    if (stream->closed) continue;
    ++handlers_;
    (void)activity_locked(lock);
    lock.unlock();
    serve(stream);
    lock.lock();
    --handlers_;
    (void)activity_locked(lock);
  }
  --workers_;
  changed_.notify_all();
}

BodyStatus Connection::read_body(const std::shared_ptr<Stream>& stream, std::string& body) {
  if (const auto declared = stream->request.header("content-length")) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
    if (error == std::errc() && end == declared->data() + declared->size() && length > limits_.max_body_bytes)
      return BodyStatus::too_large;
  }
  std::unique_lock lock(mu_);
  const auto finished = [&] { return stream->remote_done || stream->too_large || stream->closed || ended_; };
  if (!finished()) {
    stream->body_wanted = true;
    ++on_client_;
    (void)activity_locked(lock);
    post_locked(lock, [this, stream] {
      if (closed_) return;
      std::size_t held;
      {
        std::lock_guard inner(mu_);
        held = std::exchange(stream->unconsumed, 0);
      }
      if (held > 0) nghttp2_session_consume_stream(session_, stream->id, held);
      pump();
    });
    changed_.wait_until(lock, Clock::now() + limits_.body_timeout, finished);
    --on_client_;
    (void)activity_locked(lock);
  }
  if (stream->too_large) return BodyStatus::too_large;
  if (!stream->remote_done) {
    // Past its deadline (or refused): what arrived is of no use, and more
    // is not kept.
    stream->body_dropped = true;
    uncharge_locked(lock, *stream);
    std::string().swap(stream->body);
    return BodyStatus::failed;
  }
  uncharge_locked(lock, *stream);
  body = std::move(stream->body);
  return BodyStatus::read;
}

void Connection::respond(const std::shared_ptr<Stream>& stream, const HttpResponse& response, bool has_body,
                         std::size_t body_size) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(response.status));
  for (const auto& [name, value] : response.headers) {
    std::string lower = ascii_lowercase(name);
    if (!connection_specific(lower)) fields.emplace_back(std::move(lower), value);
  }
  // A 304 may name no length but its 200's, which this answer does not know.
  if (!response.stream && response.status != 304) fields.emplace_back("content-length", std::to_string(body_size));
  std::unique_lock lock(mu_);
  if (stream->closed) return;
  post_locked(lock, [this, stream, fields = std::move(fields), has_body] {
    if (closed_) return;
    std::vector<nghttp2_nv> headers;
    for (const auto& [name, value] : fields) {
      headers.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                         reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                         NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = stream.get();
    provider.read_callback = &read_answer;
    if (nghttp2_submit_response(session_, stream->id, headers.data(), headers.size(),
                                has_body ? &provider : nullptr) == 0)
      stream->answering = has_body;
    pump();
  });
}

void Connection::serve(const std::shared_ptr<Stream>& stream) {
  {
    HttpRequest& request = stream->request;
    // Weak: the request is the stream's own.
    request.body_reader = [this, weak = std::weak_ptr<Stream>(stream)](std::string& body) {
      const auto held = weak.lock();
      return held ? read_body(held, body) : BodyStatus::failed;
    };
    HttpResponse response = (*hooks_.handler)(request);
    const bool head = request.method == "HEAD";
    const bool has_body = !head && (response.stream || !response.body.empty());
    const std::size_t body_size = response.body.size();
    {
      std::lock_guard lock(mu_);
      if (!response.stream && !head) stream->out = std::move(response.body);
      stream->out_done = !response.stream || head;
    }
    respond(stream, response, has_body, body_size);
    if (response.stream && !head) {
      Sink sink(*this, stream);
      response.stream(sink);
      sink.finish();
    }
    // The answer (and whatever its stream holds) is dropped here.
  }
}

}  // namespace

void serve_http2(TlsStream& stream, net::io_context& io, const Http2Hooks& hooks,
                 std::chrono::steady_clock::time_point first_request_deadline) {
  Connection connection(stream, io, hooks, first_request_deadline);
  connection.run();
}

}  // namespace tesmora::workspace
