// The layer every request of the device interface passes before its route:
// the Vexo gate, the host and origin rule, the device header of API paths,
// the per-client rate limit; then the body limit; then the route, whose
// answer gets the four security headers. The layer's own refusals are
// error answers without those headers.
//
// Error answer: the status by code (conflict 409, forbidden 403,
// unauthorized 401, rate_limited 429, anything else 400) and the body
// {"code":...,"error":...} in this order, as application/json.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace {

class Workspace;

// Whole Unix seconds now; the limiter and pairing read time through this.
using UnixClock = std::function<std::uint64_t()>;

// API requests per client address in windows of 60 seconds: at most 600
// each, and at most 101 clients tracked at once, beyond which only clients
// proving a paired device's key are tracked. Thread-safe; its lock is taken
// alone and never held across a wait or a call out.
class DeviceRateLimiter {
 public:
  explicit DeviceRateLimiter(UnixClock clock) : clock_(std::move(clock)) {}
  // Counts one API request of `key` (the client's address, or ""); the
  // refusal when it is over a limit, refused requests counted too.
  // `paired_device` is asked (outside the lock) only when a new client meets
  // the full table: true admits it all the same.
  std::optional<Error> count(const std::string& key, const std::function<bool()>& paired_device = {});

 private:
  struct Window {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
  };
  std::optional<Error> count_locked(const std::string& key, std::uint64_t now);
  const UnixClock clock_;
  std::mutex mu_;  // guards windows_
  std::map<std::string, Window> windows_;
};

// The open event streams of one run of the interface: at most
// kMaxStreamsPerDevice per device key and kMaxStreams in all, since each
// holds a connection thread and polls the store. Always held by a
// shared_ptr (its slots keep it alive).
class DeviceStreams : public std::enable_shared_from_this<DeviceStreams> {
 public:
  static constexpr int kMaxStreamsPerDevice = 4;
  static constexpr int kMaxStreams = 32;
  // One counted stream: released when the last copy of it is destroyed,
  // whichever way the stream ends (or never starts).
  using Slot = std::shared_ptr<const void>;
  // Counts a new stream of `key`. Errors (nothing counted):
  // `too_many_device_streams` when `key` holds kMaxStreamsPerDevice streams
  // (one must close first); `rate_limited` when the interface holds
  // kMaxStreams.
  [[nodiscard]] std::expected<Slot, Error> try_open(const std::string& key);
  // The streams counted now.
  int open_count();

 private:
  void close(const std::string& key);
  std::mutex mu_;  // guards the members below
  std::map<std::string, int> per_key_;
  int total_ = 0;
};

// What every request of one run of the interface shares. The workspace is
// held weakly: the running interface never keeps its workspace alive, and
// the workspace's end stops it.
struct DeviceApiState {
  std::string origin;       // "https://a.b.c.d:port"
  std::string certificate;  // the local authority's PEM, served as /certificate.pem
  std::weak_ptr<Workspace> workspace;
  std::shared_ptr<DeviceRateLimiter> limiter;
  std::shared_ptr<DeviceStreams> streams = std::make_shared<DeviceStreams>();
};

// The error answer of `error` (see the file comment).
HttpResponse device_error_response(const Error& error);

// Requests carry at most this many body bytes.
inline constexpr std::size_t kMaxDeviceBodyBytes = 2000000;

// The layer: refusals, then the body limit (413 for a body over
// kMaxDeviceBodyBytes, read before `route` runs; 503 when the server holds
// all the bodies it may), then `route`, then the four headers on whatever
// comes back from inside.
HttpResponse device_security_layer(const DeviceApiState& state, HttpRequest& request, const HttpHandler& route);

// The JSON body of a request that passed the body limit: 415 (plain text)
// without a JSON content type, 400 (plain text) when it is not well-formed
// JSON.
std::expected<nlohmann::json, HttpResponse> device_json_body(const HttpRequest& request);

}  // namespace tesmora::workspace
