/*
 * Carries every request to the Ollama engine on this computer and reduces its outcome to parsed
 * JSON or one workspace error. The client holds the HTTP connection settings and the current port;
 * ollama_request() builds the address from that port, sets the deadline by operation, and reads
 * the reply. Transport failures, unreadable replies and refusals by the engine each lead to errors
 * of their own.
 */
#include "workspace/ollama/local_model_client.hpp"

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::uint64_t kLowestPort = 1024;
constexpr std::uint64_t kHighestPort = 65535;

}  // namespace

LocalModelClient::LocalModelClient(std::shared_ptr<http::HttpClient> http) : http_(std::move(http)) {}

std::string LocalModelClient::url(std::string_view operation) const {
  // The host is fixed to loopback and only the port varies; it is read at each call, so a port
  // change takes effect with the next request.
  return "http://127.0.0.1:" + std::to_string(port()) + "/api/" + std::string(operation);
}

Result<std::unique_ptr<LocalModelClient>> local_model_client() {
  http::ClientSettings settings;
  settings.https_only = false;  // the engine speaks plain HTTP on loopback
  settings.connect_timeout = std::chrono::seconds(2);
  // No client-wide deadline: every request sets its own (zero would mean none).
  settings.total_timeout = std::chrono::milliseconds(0);
  // Keeps a configured proxy from receiving requests meant for this computer.
  settings.no_proxy = true;
  auto http = http::HttpClient::create(std::move(settings));
  if (!http) return fail(engine_client_unavailable());
  return std::make_unique<LocalModelClient>(std::shared_ptr<http::HttpClient>(std::move(*http)));
}

Result<void> set_ollama_port(LocalModelClient& client, std::uint64_t port) {
  // The range is checked before the narrowing cast: 76970 would otherwise wrap around to 11434 and
  // be accepted.
  if (port < kLowestPort || port > kHighestPort) return fail(invalid_port());
  client.store_port(static_cast<std::uint16_t>(port));
  return {};
}

std::chrono::seconds ollama_deadline(std::string_view operation) {
  if (operation == "tags" || operation == "version") return std::chrono::seconds(3);
  // Operations that may have to load and run a model, such as "embed", get ten minutes.
  return std::chrono::seconds(600);
}

Result<nlohmann::json> ollama_request(const LocalModelClient& client, std::string_view operation,
                                      const nlohmann::json* body) {
  http::Request request;
  request.url = client.url(operation);
  request.total_timeout = ollama_deadline(operation);
  // Declared outside the block so that the text outlives the fetch.
  std::string body_text;
  if (body) {
    try {
      body_text = body->dump();
    } catch (const nlohmann::json::exception&) {
      return fail(invalid_data());  // a text that is not valid UTF-8
    }
    request.method = http::Method::post;
    request.body = body_text;
    request.content_type = "application/json";
  }

  auto answer = client.http().fetch(request, LocalModelClient::kMaxReplyBytes);
  if (!answer) {
    // Trouble with the reply's body gets its own message; the kinds that break out are all
    // reported as an unavailable engine. Without a default label the compiler can warn about a
    // kind that is not handled.
    switch (answer.error().kind) {
      case http::HttpErrorKind::body_too_large:
        return fail(engine_reply_too_large());
      case http::HttpErrorKind::body_timeout:
      case http::HttpErrorKind::body_failed:
      case http::HttpErrorKind::stopped:
        return fail(engine_reply_interrupted());
      case http::HttpErrorKind::unavailable:
      case http::HttpErrorKind::refused_address:
      case http::HttpErrorKind::refused_header:
      case http::HttpErrorKind::connect_failed:
      case http::HttpErrorKind::connect_timeout:
      case http::HttpErrorKind::connection_lost:
      case http::HttpErrorKind::timeout:
        break;
    }
    return fail(ollama_unavailable());
  }

  const long status = answer->head.status;
  const bool success = status >= 200 && status <= 299;
  // The body is parsed whatever the status: the engine explains a refusal
  // in an "error" member.
  auto parsed = json::parse_lenient(answer->body.view(), json::kMaxRecordDepth);
  // This comes before the status check, so a refusal whose body cannot be parsed is reported as
  // invalid data and not as a refusal.
  if (!parsed) return fail(invalid_data());
  nlohmann::json& reply = *parsed;
  const nlohmann::json* error = find_json_member(reply, "error");
  // An "error" member means failure even with status 200. When it is not a string, the refusal is
  // reported without a text.
  if (!success || error != nullptr) {
    std::optional<std::string_view> text;
    if (error != nullptr && error->is_string()) text = error->get_ref<const std::string&>();
    return fail(engine_refused(text));
  }
  return reply;
}

}  // namespace tesmora::workspace
