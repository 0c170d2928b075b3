/*
 * Drives an nghttp2 client session over a TLS probe. Requests, resets, pings and window changes
 * are merely queued in the session; flush takes the serialized bytes out and sends them, and
 * run_until alternates flush with short reads whose bytes go back into the session. While it
 * digests them, the session calls the static callbacks, which fill one answer per stream id and
 * note a GOAWAY. A test therefore has to flush or run after queueing, or nothing reaches the
 * server.
 */
#include "support/h2_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

namespace tesmora::testing {

namespace {

// Holds pointers into both strings, which must live until nghttp2 has copied them during the
// submit call. NO_INDEX keeps the field out of the compression table, so a repeated value is sent
// in full again.
nghttp2_nv field(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NO_INDEX};
}

// nghttp2 calls this while flush serializes DATA frames, asking for at most `length` bytes. With 5
// bytes of text, 10 of filler and a length of 8, the first call yields the text and 3 'x', the
// second the remaining 7 and the end flag, unless the body is open.
ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length, std::uint32_t* flags,
                  nghttp2_data_source* source, void*) {
  auto& body = *static_cast<H2Client::Body*>(source->ptr);
  std::size_t taken = std::min(length, body.text.size());
  std::memcpy(buffer, body.text.data(), taken);
  body.text.erase(0, taken);
  const std::size_t filled = std::min(length - taken, body.filler);
  std::memset(buffer + taken, 'x', filled);
  body.filler -= filled;
  taken += filled;
  if (body.text.empty() && body.filler == 0) {
    // Deferring makes nghttp2 stop asking for this stream's data. Nothing here resumes it, so the
    // request stays unfinished without the session spinning on empty frames.
    if (body.open && taken == 0) return NGHTTP2_ERR_DEFERRED;
    if (!body.open) *flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(taken);
}

}  // namespace

std::unique_ptr<H2Client> H2Client::connect(const std::string& address, int port, TlsProbeOptions options) {
  // Replaces whatever protocol list the caller's options held.
  options.alpn_wire = alpn_wire({"h2"});
  std::unique_ptr<H2Client> client(new H2Client());
  client->probe_ = TlsProbe::connect(address, port, options);
  if (!client->probe_ || client->probe_->alpn() != "h2") return nullptr;
  // A server that stops reading must not hang the test.
  const timeval send_limit{5, 0};
  ::setsockopt(client->probe_->fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // Sends what it is told to, before the server's SETTINGS and past them.
  nghttp2_option_set_peer_max_concurrent_streams(option, 1000);
  // Raises nghttp2's own limit to 4 MiB (4 << 20 = 4194304 bytes), so that a huge header block
  // gets to the server instead of being refused locally.
  nghttp2_option_set_max_send_header_block_length(option, 4 << 20);
  // The client's address becomes the callbacks' `self`; moving the unique_ptr later does not
  // change it. nghttp2 copies the callbacks and options, so both are freed before the result is
  // checked.
  const int made = nghttp2_session_client_new2(&client->session_, callbacks, client.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return nullptr;
  // HTTP/2 requires SETTINGS as the client's first frame, even an empty one.
  nghttp2_submit_settings(client->session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  return client->flush() ? std::move(client) : nullptr;
}

H2Client::~H2Client() {
  // Null when connect gave up before the session was made.
  if (session_ != nullptr) nghttp2_session_del(session_);
}

std::int32_t H2Client::submit(const std::string& method, const std::string& authority, const std::string& path,
                              const Fields& headers, std::optional<std::string> body) {
  // An empty string is still a body: the request then ends with a DATA frame. With nullopt it ends
  // with its headers.
  return body ? submit(method, authority, path, headers, Body{.text = std::move(*body)})
              : submit_request(method, authority, path, headers, nullptr);
}

std::int32_t H2Client::submit(const std::string& method, const std::string& authority, const std::string& path,
                              const Fields& headers, Body body) {
  return submit_request(method, authority, path, headers, std::make_unique<Body>(std::move(body)));
}

std::int32_t H2Client::submit_request(const std::string& method, const std::string& authority,
                                      const std::string& path, const Fields& headers, std::unique_ptr<Body> body) {
  const std::string scheme = "https";
  // Pseudo-header fields have to come before the ordinary ones.
  std::vector<nghttp2_nv> fields{field(":method", method), field(":scheme", scheme), field(":authority", authority),
                                 field(":path", path)};
  for (const auto& [name, value] : headers) fields.push_back(field(name, value));
  nghttp2_data_provider provider{};
  if (body) {
    provider.source.ptr = body.get();
    provider.read_callback = &read_body;
    // nghttp2 keeps the raw pointer and reads from it in later flushes. The body is held by
    // unique_ptr, so its address survives growth of the vector.
    bodies_.push_back(std::move(body));
  }
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(),
                                                 provider.source.ptr != nullptr ? &provider : nullptr, nullptr);
  // Creates the blank answer at once, so a stream without a response reads as status 0, not
  // closed.
  if (id > 0) answers_[id];
  return id;
}

void H2Client::reset(std::int32_t stream, std::uint32_t code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, code);
}

void H2Client::ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }

void H2Client::settings() { nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0); }

void H2Client::grant(std::int32_t stream, std::int32_t bytes) {
  nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, stream, bytes);
}

void H2Client::initial_window(std::uint32_t bytes) {
  const nghttp2_settings_entry entry{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, bytes};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &entry, 1);
}

bool H2Client::flush() {
  while (true) {
    const std::uint8_t* data = nullptr;
    // `data` points into the session and is valid until the next call, so it is sent before more
    // is asked for. Length 0 means nothing can be sent now, which includes DATA held back by flow
    // control.
    const auto length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) return false;
    if (length == 0) return true;
    if (!probe_->send(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)))) {
      closed_ = true;
      return false;
    }
  }
}

bool H2Client::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Flushing in each round also sends what nghttp2 queued by itself, such as SETTINGS and PING
    // acknowledgements. On a broken connection `done` is asked once more, since data received
    // earlier may already satisfy it.
    if (closed_ || !flush()) return done();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string got;
    // Waits in slices of at most 50 ms: a limit of 120 ms gives about 50, 50 and 20. An empty read
    // is no failure; the loop goes on until the deadline.
    if (!probe_->read_some(got, std::min(left, std::chrono::milliseconds(50)))) {
      closed_ = true;
      return done();
    }
    if (!got.empty() &&
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(got.data()), got.size()) < 0) {
      closed_ = true;
      return done();
    }
  }
  return true;
}

const H2Client::Answer& H2Client::await(std::int32_t id, std::chrono::milliseconds limit) {
  // The result is ignored: after a time-out or a lost connection the caller gets the partial
  // answer and must look at `closed`.
  run_until([&] { return answers_[id].closed; }, limit);
  return answers_[id];
}

int H2Client::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                        void* self) {
  auto& answer = static_cast<H2Client*>(self)->answers_[frame->hd.stream_id];
  const std::string key(reinterpret_cast<const char*>(name), name_length);
  std::string text(reinterpret_cast<const char*>(value), value_length);
  // A later status replaces an earlier one, so the final status wins over an interim 1xx. Trailers
  // join the same header list.
  if (key == ":status") answer.status = std::stoi(text);
  else answer.headers.emplace_back(key, std::move(text));
  return 0;
}

int H2Client::on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                      void* self) {
  static_cast<H2Client*>(self)->answers_[id].body.append(reinterpret_cast<const char*>(data), length);
  return 0;
}

// Called for a normal end too, with code NGHTTP2_NO_ERROR.
int H2Client::on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self) {
  auto& answer = static_cast<H2Client*>(self)->answers_[id];
  answer.closed = true;
  answer.error = code;
  return 0;
}

int H2Client::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto& client = *static_cast<H2Client*>(self);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    // A GOAWAY with code 0 still sets the optional, so ended() becomes true; a second one replaces
    // the code.
    client.goaway_ = frame->goaway.error_code;
  }
  return 0;
}

}  // namespace tesmora::testing
