// The session handshake and the loopback requests of a running connector.
//
// A background instance listens on 127.0.0.1 at a port it chooses and
// accepts only requests carrying its nonce (header X-Tesmora-Session); the
// step "--session" reports both. The handle caches the last session read and
// when it was read (connector.hpp), so a request needs no step while the
// instance keeps answering.
//
// All calls block the calling thread (the caller's worker) and hold no lock
// across a step or a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {

// The whole exchange of one loopback request.
inline constexpr std::chrono::seconds kConnectorRequestTimeout{20};
// Largest reply read; a longer one counts as unreadable.
inline constexpr std::size_t kMaxConnectorReplyBytes = 32 * 1024 * 1024;
// Longest failure message passed on, in bytes.
inline constexpr std::size_t kMaxConnectorMessageBytes = 400;

// Exactly 64 characters, each 0-9 or a-f.
bool is_hex64(std::string_view text);

// Runs "--session" (30 s) in the release `version` and reads its answer:
//   - the step fails: its error; the cache is untouched;
//   - "running" is not the boolean true: no session; the cache is cleared,
//     then its read time set to now;
//   - running with a port of 1024-65535 (a JSON integer) and an is_hex64
//     nonce: that session, cached, then the read time set to now;
//   - running otherwise: the cached session is cleared, the read time kept,
//     and "connector_starting" with still_starting_message.
[[nodiscard]] Result<std::optional<ConnectorSession>> read_connector_session(
    const std::shared_ptr<Connector>& connector, std::string_view version);

// Sends one request to the running instance of `connector` and returns the
// reply's JSON value: GET "http://127.0.0.1:<port>/api/<path>" without a
// body, POST with `body` as JSON (Content-Type: application/json), through
// the handle's local client, 20 s for the whole exchange.
//
// At most two attempts. An attempt takes the cached session on the first
// attempt; with none cached it fails at once ("connector_not_running") when
// the last read lies less than 2 s back, else (and on every repeat) it reads
// the session afresh (its error unchanged; no instance:
// "connector_not_running"). No connection, a time-out, an unreadable,
// non-JSON or over-long (32 MiB) reply, or a 403 clears the cached session
// and repeats once, then gives "connector_not_running". A status below 300
// answers its value; any other its "code" (default "connector_refused") and
// "error" (default "The connector could not finish this request.", cut to at
// most 400 bytes on a character boundary), never repeated.
//
// Replies are not authenticated: whatever listens on the reported port gets
// the nonce and the request.
[[nodiscard]] Result<nlohmann::json> call_connector_api(const std::shared_ptr<Connector>& connector,
                                                        std::string_view version, std::string_view path,
                                                        const std::optional<nlohmann::json>& body);

// call_connector_api with the POST body given as its JSON text, for a caller
// that writes it straight from values it does not own (the body of a
// "pohoda-varnex/act" runs to half a megabyte).
[[nodiscard]] Result<nlohmann::json> call_connector_api_with_text(const std::shared_ptr<Connector>& connector,
                                                                  std::string_view version, std::string_view path,
                                                                  const SecretString& body_text);

}  // namespace tesmora::workspace
