// An HTTP/2 client for tests of the device interface: nghttp2's client
// session over a TlsProbe that negotiated "h2", driven on the calling
// thread. Besides requests it sends what a hostile client sends (many
// streams at once, resets, PING and SETTINGS frames, huge header blocks),
// and reports how the server answered each stream and the connection.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/tls_probe.hpp"

namespace tesmora::testing {

class H2Client {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  struct Answer {
    int status = 0;  // 0 until the head arrived
    Fields headers;  // lower-case names
    std::string body;
    bool closed = false;                  // the stream has ended
    std::uint32_t error = NGHTTP2_NO_ERROR;  // its RST_STREAM code, when reset
  };

  // Connects offering only "h2"; none unless the server selected it.
  static std::unique_ptr<H2Client> connect(const std::string& address, int port, TlsProbeOptions options);
  ~H2Client();

  // A request body: `text`, then `filler` bytes of 'x' (made as they are
  // sent, never held), then its end unless `open` (the body never ends).
  struct Body {
    std::string text;
    std::size_t filler = 0;
    bool open = false;
  };

  // Queues a request for `authority` + `path` with `headers` (and `body`);
  // its stream id, or a negative one when nghttp2 refused it.
  std::int32_t submit(const std::string& method, const std::string& authority, const std::string& path,
                      const Fields& headers = {}, std::optional<std::string> body = std::nullopt);
  std::int32_t submit(const std::string& method, const std::string& authority, const std::string& path,
                      const Fields& headers, Body body);
  void reset(std::int32_t stream, std::uint32_t code = NGHTTP2_CANCEL);
  void ping();
  void settings();
  // Sends SETTINGS_INITIAL_WINDOW_SIZE: the bytes each answer may send before
  // this client grants more (0: it never does, answers wait for ever).
  void initial_window(std::uint32_t bytes);
  // Sends WINDOW_UPDATE granting `bytes` more to `stream` (0: the connection).
  void grant(std::int32_t stream, std::int32_t bytes);
  // Sends everything queued; false when the connection broke.
  bool flush();
  // Sends and reads until `done()` holds (true), the connection ends or
  // `limit` passes (false).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Runs until stream `id` has ended; its answer.
  const Answer& await(std::int32_t id, std::chrono::milliseconds limit = std::chrono::seconds(5));

  const Answer& answer(std::int32_t id) { return answers_[id]; }
  // The server closed the connection or sent GOAWAY.
  bool ended() const { return closed_ || goaway_.has_value(); }
  std::optional<std::uint32_t> goaway() const { return goaway_; }

 private:
  H2Client() = default;
  std::int32_t submit_request(const std::string& method, const std::string& authority, const std::string& path,
                              const Fields& headers, std::unique_ptr<Body> body);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                       const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* self);
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                     void* self);
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t code, void* self);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* self);

  std::unique_ptr<TlsProbe> probe_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Answer> answers_;
  std::vector<std::unique_ptr<Body>> bodies_;  // request bodies being sent
  bool closed_ = false;  // the connection has ended
  std::optional<std::uint32_t> goaway_;
};

}  // namespace tesmora::testing
