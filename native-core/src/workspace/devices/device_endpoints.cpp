// The routes of the device interface, behind the security layer:
//   POST /api/device/pair    pair_device
//   POST /api/device/poll    pairing_status (bearer key)
//   GET  /api/device/sync    device_sync_snapshot (bearer key)
//   POST /api/device/sync    device_write_note (bearer key)
//   POST /api/device/revoke  revokes the device of the bearer key: a phone
//                            that paired again retires its previous key
//   GET  /api/device/events  the note event stream (bearer key), query `after`
//   GET  /certificate.pem    the local authority's certificate
//   anything else            a file of the phone web app, or 404
// HEAD is answered as GET (the server sends the head alone). A routed path
// asked with another method answers 405 and reaches no handler.
//
// The snapshot carries a strong entity tag of the bytes sent (ETag): a
// request whose If-None-Match names it is answered 304 without a body, so a
// phone polling an unchanged laptop moves a few hundred bytes. A snapshot
// over kCompressFromBytes goes gzip-compressed to a client that accepts gzip;
// the tag then names the compressed bytes (strong tags differ between
// encodings).
#include <charconv>

#include <boost/beast/http/rfc7230.hpp>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/gzip.hpp"
#include "core/sha256.hpp"
#include "core/split.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "workspace/devices/device_interface_errors.hpp"
#include "workspace/devices/device_security.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/device_sync.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/devices/phone_app_files.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/paired_devices/device_errors.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

using namespace std::chrono_literals;

// An event stream's cycle.
constexpr auto kStreamCycle = 750ms;
// Smaller snapshots gain too little from compression to be worth it.
constexpr std::size_t kCompressFromBytes = 4096;

HttpResponse json_answer(const nlohmann::json& value) {
  HttpResponse response;
  response.body = json::to_compact_json(value);
  response.set_header("Content-Type", "application/json");
  return response;
}

HttpResponse answer_of(const Result<nlohmann::json>& result) {
  return result ? json_answer(*result) : device_error_response(result.error());
}

// `after`: an optional sign and decimal digits within the signed 64-bit
// range, not negative; 0 when absent.
std::optional<std::int64_t> read_cursor(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) return magnitude == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// One server-sent event: `event`, optional `id`, `data`, an empty line.
std::string sse_event(std::string_view event, std::optional<std::int64_t> id, const nlohmann::json& data) {
  std::string out = "event: " + std::string(event) + "\n";
  if (id) out += "id: " + std::to_string(*id) + "\n";
  out += "data: " + data.dump() + "\n\n";
  return out;
}

HttpResponse handle_events(const DeviceApiState& state, const std::shared_ptr<Workspace>& workspace,
                           HttpRequest& request) {
  std::optional<std::string> after;
  for (auto& [name, value] : parse_form_urlencoded(request.query))
    if (name == "after") after = std::move(value);
  auto key = bearer_device_key(request);
  if (!key) return device_error_response(key.error());
  const auto cursor = read_cursor(after);
  if (!cursor) return device_error_response(invalid_cursor());
  if (auto device = authenticate_device_locked(workspace->store(), *key); !device)
    return device_error_response(device.error());
  const std::uint64_t generation = workspace->devices().generation.load();
  auto slot = state.streams->try_open(*key);
  if (!slot) return device_error_response(slot.error());

  HttpResponse response;
  response.set_header("Content-Type", "text/event-stream");
  // The slot goes with the stream: released when the answer is dropped,
  // whether the stream ran, its head could not be written or it ended.
  response.stream = [slot = std::move(*slot), weak = state.workspace, key = *key, cursor = *cursor,
                     generation](StreamSink& sink) mutable {
    std::int64_t position = cursor;
    while (true) {
      {
        auto owner = weak.lock();
        if (!owner || owner->devices().generation.load() != generation) break;
      }
      if (!sink.wait_for(kStreamCycle)) break;
      auto owner = weak.lock();
      if (!owner) break;
      auto events = device_note_events(owner->store(), key, position);
      owner.reset();
      std::string chunk;
      bool closed = false;
      if (!events) {
        chunk = sse_event("closed", std::nullopt, {{"code", events.error().code}});
        closed = true;
      } else if (events->empty()) {
        chunk = ": keep-alive\n\n";
      } else {
        const auto& sequence = events->back()["sequence"];
        if (sequence.is_number_integer() && sequence.get<std::int64_t>() >= 0) position = sequence.get<std::int64_t>();
        chunk = sse_event("changes", position, {{"cursor", position}, {"events", std::move(*events)}});
      }
      if (!sink.write(chunk) || closed) break;
    }
  };
  return response;
}

HttpResponse serve_certificate(const DeviceApiState& state) {
  HttpResponse response;
  response.set_header("Content-Type", "application/x-pem-file");
  response.set_header("Content-Disposition", "attachment; filename=tesmora-laptop.pem");
  response.body = state.certificate;
  return response;
}

HttpResponse serve_phone_app_file(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  HttpResponse missing;
  missing.status = 404;
  if (path.starts_with("api/")) return missing;
  const auto* file = find_phone_app_file(path);
  if (file == nullptr) return missing;
  HttpResponse response;
  response.set_header("Content-Type", phone_app_content_type(path));
  response.body = std::string(file->bytes);
  return response;
}

// True when the request's Accept-Encoding accepts gzip (by name or "*")
// with a quality above zero.
bool accepts_gzip(const HttpRequest& request) {
  const auto header = request.header("Accept-Encoding");
  if (!header) return false;
  namespace http = boost::beast::http;
  for (const auto& [coding, params] : http::ext_list(boost::beast::string_view(header->data(), header->size()))) {
    if (!boost::beast::iequals(coding, "gzip") && !boost::beast::iequals(coding, "x-gzip") && coding != "*")
      continue;
    bool refused = false;
    for (const auto& [name, value] : params)
      if (boost::beast::iequals(name, "q")) refused = value.find_first_not_of("0.") == boost::beast::string_view::npos;
    return !refused;
  }
  return false;
}

// True when If-None-Match is "*" or lists `tag` (compared as RFC 9110's
// weak comparison asks for this header: a "W/" prefix is ignored).
bool none_match(const HttpRequest& request, std::string_view tag) {
  const auto header = request.header("If-None-Match");
  if (!header) return false;
  for (std::string_view listed : split_text(*header, ',')) {
    while (!listed.empty() && (listed.front() == ' ' || listed.front() == '\t')) listed.remove_prefix(1);
    while (!listed.empty() && (listed.back() == ' ' || listed.back() == '\t')) listed.remove_suffix(1);
    if (listed.starts_with("W/")) listed.remove_prefix(2);
    if (listed == "*" || listed == tag) return true;
  }
  return false;
}

// The snapshot as sent: compressed when it pays and the client accepts it,
// with its entity tag, or 304 when the client holds those very bytes.
HttpResponse snapshot_answer(const HttpRequest& request, std::string snapshot) {
  bool compressed = false;
  if (snapshot.size() >= kCompressFromBytes && accepts_gzip(request)) {
    if (auto packed = gzip_compress(snapshot)) {
      snapshot = std::move(*packed);
      compressed = true;
    }
  }
  HttpResponse response;
  response.set_header("ETag", "\"" + sha256_hex(snapshot).substr(0, 32) + "\"");
  response.set_header("Vary", "Accept-Encoding");
  if (none_match(request, response.headers.front().second)) {
    response.status = 304;
    return response;
  }
  response.set_header("Content-Type", "application/json");
  if (compressed) response.set_header("Content-Encoding", "gzip");
  response.body = std::move(snapshot);
  return response;
}

bool is_routed(std::string_view path) {
  return path == "/api/device/pair" || path == "/api/device/poll" || path == "/api/device/sync" ||
         path == "/api/device/events" || path == "/api/device/revoke" || path == "/certificate.pem";
}

}  // namespace

HttpResponse device_api_router(const DeviceApiState& state, HttpRequest& request) {
  const std::string& path = request.path;
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  if (!is_routed(path)) return serve_phone_app_file(path);
  if (path == "/certificate.pem" && method == "GET") return serve_certificate(state);

  const auto workspace = state.workspace.lock();
  if (!workspace) return device_interface_closing();
  if (method == "GET" && path == "/api/device/sync") {
    auto key = bearer_device_key(request);
    if (!key) return device_error_response(key.error());
    auto snapshot = device_sync_snapshot_text(workspace->store(), *key);
    if (!snapshot) return device_error_response(snapshot.error());
    return snapshot_answer(request, std::move(*snapshot));
  }
  if (method == "GET" && path == "/api/device/events") return handle_events(state, workspace, request);
  if (method != "POST" || path == "/certificate.pem" || path == "/api/device/events")
    return device_method_not_allowed();

  auto body = device_json_body(request);
  if (!body) return body.error();
  if (path == "/api/device/pair") return answer_of(pair_device(*workspace, *body));
  auto key = bearer_device_key(request);
  if (!key) return device_error_response(key.error());
  if (path == "/api/device/poll") return answer_of(pairing_status(*workspace, json_str(*body, "request_id"), *key));
  if (path == "/api/device/revoke") {
    // Only the key's own device: a key proves nothing about any other.
    auto device = authenticate_device_locked(workspace->store(), *key);
    if (!device) return device_error_response(device.error());
    if (auto revoked = revoke_device(workspace->store(), json_str(*device, "id")); !revoked)
      return device_error_response(revoked.error());
    return json_answer(nlohmann::json{{"revoked", true}});
  }
  // POST /api/device/sync
  auto saved = device_write_note(workspace->store(), *key, read_device_note_write(*body));
  if (!saved) return device_error_response(saved.error());
  return json_answer(nlohmann::json{{"note", note_to_value(*saved)}});
}

}  // namespace tesmora::workspace
