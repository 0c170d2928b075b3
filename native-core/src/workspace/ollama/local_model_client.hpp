// The client of the local model engine (Ollama), one per workspace: a shared
// HTTP client and the engine's port. The engine is a separate program on the
// same computer, reached over plain HTTP at 127.0.0.1:<port>/api/<operation>;
// every JSON exchange with it goes through ollama_request(). The streamed
// model download (model_pull.hpp) builds its own request on the same client.
//
// Threads: any thread may use one client at once from several tasks. The
// port sits in an atomic cell: a request reads it once when it is formed, so
// a request formed before a port change still goes to the old port. Nothing
// here takes a lock or the workspace's local-engine permit; callers that must
// not overlap other engine work hold the permit themselves.
//
// Errors come back as values (Result); a failed request leaves the client and
// its port unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::http {
class HttpClient;  // http/http_client.hpp
}

namespace tesmora::workspace {

class LocalModelClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 11434;
  // The cap on one reply body of ollama_request(); a body of exactly this
  // many bytes is accepted.
  static constexpr std::size_t kMaxReplyBytes = 16'000'000;

  explicit LocalModelClient(std::shared_ptr<http::HttpClient> http);
  LocalModelClient(const LocalModelClient&) = delete;
  LocalModelClient& operator=(const LocalModelClient&) = delete;

  // The engine's current port.
  std::uint16_t port() const { return port_.load(); }
  // Stores `port`; set_ollama_port() checks the range first.
  void store_port(std::uint16_t port) { port_.store(port); }

  // "http://127.0.0.1:<port>/api/<operation>" with the current port.
  std::string url(std::string_view operation) const;

  // The shared HTTP client: no proxy, no redirects, a 2-second connect
  // time-out and no client-wide total time-out (each request sets its own).
  http::HttpClient& http() const { return *http_; }

 private:
  const std::shared_ptr<http::HttpClient> http_;  // thread-safe itself
  std::atomic<std::uint16_t> port_{kDefaultPort};
};

// A new client on port 11434. Called once when the workspace opens. Error:
// `runtime_error` "Motore locale non inizializzato." when the HTTP client
// cannot be built (the workspace then does not open).
[[nodiscard]] Result<std::unique_ptr<LocalModelClient>> local_model_client();

// Sets the engine's port for every request formed afterwards. Accepts 1024 to
// 65535 inclusive; any other value gives `invalid_port` and leaves the port
// unchanged.
[[nodiscard]] Result<void> set_ollama_port(LocalModelClient& client, std::uint64_t port);

// The deadline of one ollama_request() exchange, from connecting to the end
// of the reply body: 3 s for exactly "tags" or "version" (status checks stay
// quick when the engine is absent), 600 s for every other operation.
std::chrono::seconds ollama_deadline(std::string_view operation);

// One JSON exchange with the engine: a GET of "/api/<operation>" when `body`
// is null, else a POST of the body's compact JSON text (keys in ascending
// order) as application/json. Answers the parsed reply whatever its JSON kind
// (object, array, number...). Errors:
//   `ollama_unavailable`  no answer (refused, engine absent, deadline passed
//                         before the reply's status, any transport fault);
//   `ollama_error`        "Risposta locale interrotta." when the body broke
//                         off or its deadline passed while it was read;
//   `too_large`           a body over 16,000,000 bytes;
//   `invalid_data`        a body that is not JSON (empty included), whatever
//                         the status;
//   `ollama_error`        a status outside 200..299, or an object reply with
//                         the member "error" (any value, null too): its text
//                         when it is a string, else "Operazione Ollama non
//                         riuscita.";
//   `invalid_data`        `body` cannot be written as JSON text.
[[nodiscard]] Result<nlohmann::json> ollama_request(const LocalModelClient& client,
                                                    std::string_view operation,
                                                    const nlohmann::json* body = nullptr);

}  // namespace tesmora::workspace
