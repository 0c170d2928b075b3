/*
 * Talks to a connector's background instance over loopback HTTP and keeps the cached session
 * behind those calls current. A request takes port and nonce from the handle, or runs the
 * "--session" step to get them, then sends itself and parses the reply. An unusable reply clears
 * the cache and one more attempt reads the session anew. Session and read time both live in the
 * Connector and together decide whether a step runs.
 */
#include "workspace/connectors/connector_session.hpp"

#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "http/http_client.hpp"
#include "json/compact_writer.hpp"
#include "json/lenient_reader.hpp"
#include "json/strict_reader.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_messages.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::workspace {
namespace {

constexpr auto kFreshRead = std::chrono::seconds(2);
constexpr int kAttempts = 2;

Error not_running(const Connector& connector) {
  return Error::make("connector_not_running", not_running_message(connector.entry()));
}

// The port of a session answer: a JSON integer from 0 to 65535, else 0.
std::uint16_t port_of(const nlohmann::json& answer) {
  const auto port = answer.find("port");
  if (port == answer.end()) return 0;
  // The JSON library holds a parsed integer of zero or more as unsigned, so 5123 is taken here
  // while -1 and 5123.0 are not. 70000 is taken too but exceeds 65535; it gives 0, which
  // read_connector_session refuses.
  if (port->is_number_unsigned()) {
    const auto value = port->get<std::uint64_t>();
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
  }
  return 0;  // negative, fractional, or no number at all
}

// The longest beginning of `text` of at most `limit` bytes that ends on a
// UTF-8 character boundary.
std::string cut_on_boundary(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: with limit 400 and a three-byte character at 399 to 401, end
  // becomes 399 and the whole character goes.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Code and sentence replace their defaults independently, so a reply with only a code keeps the
// default sentence.
Error refusal(const nlohmann::json& reply) {
  Error error = connector_refused();
  if (!reply.is_object()) return error;
  if (const auto code = reply.find("code"); code != reply.end() && code->is_string()) {
    error.code = code->get<std::string>();
  }
  if (const auto text = reply.find("error"); text != reply.end() && text->is_string()) {
    error.message = cut_on_boundary(text->get<std::string>(), kMaxConnectorMessageBytes);
  }
  return error;
}

}  // namespace

bool is_hex64(std::string_view text) { return is_lower_hex64(text); }

Result<std::optional<ConnectorSession>> read_connector_session(const std::shared_ptr<Connector>& connector,
                                                               std::string_view version) {
  auto answer = run_connector_step(connector, version, {"--session"}, kSessionStepSeconds);
  if (!answer) return fail(answer.error());
  // The object check must come first, since value() throws on other types. The string "true" or
  // the number 1 does not equal true and counts as not running.
  const bool running = answer->is_object() && answer->value("running", nlohmann::json()) == true;
  std::optional<ConnectorSession> session;
  if (running) {
    const auto nonce = answer->value("nonce", nlohmann::json());
    ConnectorSession found{port_of(*answer), nonce.is_string() ? nonce.get<std::string>() : std::string()};
    if (found.port < 1024 || !is_hex64(found.nonce)) {
      connector->set_session(std::nullopt);
      return fail("connector_starting", still_starting_message(connector->entry()));
    }
    session = std::move(found);
  }
  // Stored even when empty: an empty session with a new read time is what lets exchange fail
  // quickly while nothing runs.
  connector->set_session(session);
  connector->set_session_read_at(std::chrono::steady_clock::now());
  return session;
}

namespace {

// call_connector_api's exchange; `text` is the POST body, GET without one.
Result<nlohmann::json> exchange(const std::shared_ptr<Connector>& connector, std::string_view version,
                                std::string_view path, const SecretString* text) {
  const bool body = text != nullptr;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto session = connector->session();
    if (!session || attempt > 1) {
      const auto read_at = connector->session_read_at();
      const bool fresh = read_at && std::chrono::steady_clock::now() - *read_at < kFreshRead;
      // Nothing was running a moment ago, so another step is spared: a read 1.5 s back fails here,
      // one 3 s back is repeated. A cleared read time never counts as fresh. The second attempt
      // skips this test, because it follows a session that was cached but did not work.
      if (!session && attempt == 1 && fresh) return fail(not_running(*connector));
      auto read = read_connector_session(connector, version);
      if (!read) return fail(read.error());
      if (!*read) return fail(not_running(*connector));
      session = std::move(*read);
    }

    http::Request request;
    request.method = body ? http::Method::post : http::Method::get;
    request.url = "http://127.0.0.1:" + std::to_string(session->port) + "/api/" + std::string(path);
    request.headers = {{"X-Tesmora-Session", session->nonce}};
    if (body) {
      request.body = text->view();
      request.content_type = "application/json";
    }
    request.total_timeout = kConnectorRequestTimeout;
    auto reply = connector->local_client().fetch(request, kMaxConnectorReplyBytes);
    std::optional<nlohmann::json> value;
    // A 403 leaves value empty even if its body is good JSON, so a refused nonce takes the same
    // path as a lost connection.
    if (reply && reply->head.status != 403) {
      value = json::parse_lenient(reply->body.view(), json::kMaxRecordDepth);
    }
    if (!value) {
      // Gone, unreadable, or the nonce refused: forget the session, so the
      // repeat (and any other request) reads it afresh.
      connector->set_session(std::nullopt);
      continue;
    }
    if (reply->head.status < 300) return std::move(*value);
    return fail(refusal(*value));
  }
  return fail(not_running(*connector));
}

}  // namespace

Result<nlohmann::json> call_connector_api(const std::shared_ptr<Connector>& connector, std::string_view version,
                                          std::string_view path, const std::optional<nlohmann::json>& body) {
  // Only an absent body means GET; a body holding JSON null is still posted.
  if (!body) return exchange(connector, version, path, nullptr);
  // Action data may carry passwords and client secrets: the sent text is
  // kept in wiping storage only.
  std::string written = json::to_compact_json(*body);
  const SecretString text(written);
  wipe_string(written);
  return exchange(connector, version, path, &text);
}

Result<nlohmann::json> call_connector_api_with_text(const std::shared_ptr<Connector>& connector,
                                                    std::string_view version, std::string_view path,
                                                    const SecretString& body_text) {
  return exchange(connector, version, path, &body_text);
}

}  // namespace tesmora::workspace
