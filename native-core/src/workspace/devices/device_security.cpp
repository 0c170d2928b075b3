/*
 * Decides whether a request to the device interface may reach its route. A request passes the
 * workspace gate, the host and origin match and, on API paths, the device header and the rate
 * limiter; only then is its body read and the route called. The limiter and the stream counter are
 * shared between requests, each under its own mutex. Routes call device_json_body once the body
 * has been read, and device_error_response gives errors one JSON shape.
 */
#include "workspace/devices/device_security.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/strict_reader.hpp"
#include "workspace/devices/device_interface_errors.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/paired_devices/device_errors.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// A window runs from its first request. The security layer keys windows by client address, so
// phones behind one address share the same 600 requests.
constexpr std::uint64_t kWindowSeconds = 60;
constexpr std::uint32_t kMaxRequestsPerWindow = 600;
// A new client is admitted while at most this many are tracked.
constexpr std::size_t kMaxTrackedClients = 100;

// Browsers enforce this on the phone app: an inline script or a resource from another origin is
// blocked, while inline styles work.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; object-src 'none'";

// Bytes 32..126 and tab: a header value that reads as text.
bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// Host and origin: the Host header when it reads as text, else the target's
// authority; either must equal the expected host, and an Origin that reads
// as text must equal the origin.
bool host_and_origin_match(const DeviceApiState& state, const HttpRequest& request) {
  constexpr std::string_view kScheme = "https://";
  const std::string_view expected_host =
      std::string_view(state.origin).substr(state.origin.starts_with(kScheme) ? kScheme.size() : 0);
  std::optional<std::string_view> host;
  if (const auto header = request.header("Host"); header && visible_ascii(*header)) host = *header;
  if (!host && !request.authority.empty()) host = request.authority;
  if (!host || *host != expected_host) return false;
  // When the target names an authority as well as the Host header, both must match; a good Host
  // cannot cover for a different authority.
  if (!request.authority.empty() && request.authority != expected_host) return false;
  if (const auto origin = request.header("Origin"); origin && visible_ascii(*origin) && *origin != state.origin)
    return false;
  return true;
}

bool is_api_path(std::string_view path) { return path.size() >= 5 && path.starts_with("/api/"); }

void add_security_headers(HttpResponse& response) {
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Content-Security-Policy", kContentSecurityPolicy);
}

bool json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  // Parameters are cut off first: "application/json; charset=utf-8" leaves "application/json".
  // Without a semicolon find() gives npos and substr keeps the whole value.
  std::string type = ascii_lowercase(value->substr(0, value->find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

// True when the request's bearer key is a paired device's.
bool carries_paired_key(const DeviceApiState& state, const HttpRequest& request) {
  // Any step that fails here, a storage error included, just means "not paired"; the route reports
  // a bad key itself.
  if (!request.header("Authorization")) return false;
  const auto key = bearer_device_key(request);
  if (!key) return false;
  const auto workspace = state.workspace.lock();
  if (!workspace) return false;
  const auto paired = device_key_paired(workspace->store(), *key);
  return paired && *paired;
}

}  // namespace

// Expired windows are dropped on each call, before the table's size is tested. The callback is
// asked only when a new key meets a full table, and an empty callback counts as not paired.
std::optional<Error> DeviceRateLimiter::count(const std::string& key, const std::function<bool()>& paired_device) {
  const std::uint64_t now = clock_();
  {
    std::lock_guard lock(mu_);
    // A start later than now counts as age 0.
    std::erase_if(windows_, [&](const auto& entry) {
      return now > entry.second.start && now - entry.second.start >= kWindowSeconds;
    });
    if (windows_.size() <= kMaxTrackedClients || windows_.contains(key)) return count_locked(key, now);
  }
  // Runs without mu_, because the callback may read the store and other clients should not wait
  // for that. Another thread may add the same key meanwhile; try_emplace in count_locked then
  // finds that entry.
  if (!paired_device || !paired_device()) return wait_before_retry();
  std::lock_guard lock(mu_);
  return count_locked(key, now);
}

// The caller must hold mu_. An existing window keeps its start, so refused requests are counted
// but do not prolong it.
std::optional<Error> DeviceRateLimiter::count_locked(const std::string& key, std::uint64_t now) {
  auto [it, added] = windows_.try_emplace(key, Window{now, 0});
  // Stops at the maximum, since wrapping to 0 would admit the client again. Request 600 of a
  // window passes and 601 is refused.
  if (it->second.count < UINT32_MAX) ++it->second.count;
  if (it->second.count > kMaxRequestsPerWindow)
    return too_many_device_requests();
  return std::nullopt;
}

std::expected<DeviceStreams::Slot, Error> DeviceStreams::try_open(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    int& mine = per_key_[key];
    if (mine >= kMaxStreamsPerDevice) return std::unexpected(too_many_device_streams());
    if (total_ >= kMaxStreams) {
      // The lookup above inserted a zero entry for a key without streams; erasing it keeps refused
      // keys from piling up in the map.
      if (mine == 0) per_key_.erase(key);
      return std::unexpected(too_many_device_requests());
    }
    ++mine;
    ++total_;
  }
  static const char kCounted = 0;
  // The static only gives the slot an address to hold; the callable does the work, returning the
  // count through close(). Holding shared_from_this() keeps this object alive until then, so it
  // must be owned by a shared_ptr.
  return Slot(&kCounted, [self = shared_from_this(), key](const void*) { self->close(key); });
}

int DeviceStreams::open_count() {
  std::lock_guard lock(mu_);
  return total_;
}

void DeviceStreams::close(const std::string& key) {
  std::lock_guard lock(mu_);
  // With two streams open the first close leaves 1 and the second removes the entry.
  if (auto it = per_key_.find(key); it != per_key_.end() && --it->second == 0) per_key_.erase(it);
  --total_;
}

HttpResponse device_error_response(const Error& error) {
  HttpResponse response;
  // Codes not listed here fall through to 400, so a new error that needs another status needs its
  // own branch.
  if (error.code == "conflict") response.status = 409;
  else if (error.code == "forbidden") response.status = 403;
  else if (error.code == "unauthorized") response.status = 401;
  else if (error.code == "rate_limited" || error.code == "too_many_device_streams") response.status = 429;
  else response.status = 400;
  nlohmann::ordered_json body;
  body["code"] = error.code;
  body["error"] = error.message;
  response.body = body.dump();
  response.set_header("Content-Type", "application/json");
  return response;
}

HttpResponse device_security_layer(const DeviceApiState& state, HttpRequest& request, const HttpHandler& route) {
  // 1. The Vexo gate: a room workspace whose Vexo was removed serves nothing.
  {
    // The scope ends this reference before the body is read, so a slow upload does not keep the
    // workspace alive; the router locks it again.
    const auto workspace = state.workspace.lock();
    if (!workspace) return device_interface_closing();
    if (!workspace->provider_available())
      return device_error_response(device_vexo_removed());
  }
  // 2. Host and origin.
  if (!host_and_origin_match(state, request))
    return device_error_response(origin_forbidden());
  // 3 and 4. API paths need the device header and pass the rate limit.
  if (is_api_path(request.path)) {
    // An absent header is an empty optional, which never equals "1", so missing and wrong values
    // are refused alike.
    if (request.header("X-Tesmora-Device") != std::optional<std::string_view>("1"))
      return device_error_response(device_header_missing());
    // A paired device's key is checked at most once per request, and only
    // where it matters: to trust the connection, or at the full limiter.
    std::optional<bool> paired;
    const auto paired_device = [&] {
      if (!paired) paired = carries_paired_key(state, request);
      return *paired;
    };
    // Done before read_body(), as BodyBudget counts a trusted connection's bytes without refusing
    // them.
    if (!request.connection_trusted && paired_device()) request.trust_connection();
    if (auto refused = state.limiter->count(request.client_address, paired_device))
      return device_error_response(*refused);
  }
  // 5. Inside the layer: the body limit, then the route.
  HttpResponse response;
  switch (request.read_body()) {
    case BodyStatus::read:
      response = route(request);
      break;
    case BodyStatus::too_large:
      response = device_body_too_large();
      break;
    case BodyStatus::failed:
      response = device_body_incomplete();
      break;
    case BodyStatus::busy:
      response = device_bodies_busy();
      break;
  }
  // Placed after the switch so that route answers and body failures both carry the headers.
  add_security_headers(response);
  return response;
}

// Needs request.body already filled by read_body(). The error side is a whole answer, which the
// router returns as it is.
std::expected<nlohmann::json, HttpResponse> device_json_body(const HttpRequest& request) {
  if (!json_content_type(request.header("Content-Type")))
    return std::unexpected(device_body_not_json_type());
  auto value = tesmora::json::parse_strict(request.body, tesmora::json::kMaxRecordDepth);
  if (!value) return std::unexpected(device_body_invalid_json());
  return std::move(*value);
}

}  // namespace tesmora::workspace
