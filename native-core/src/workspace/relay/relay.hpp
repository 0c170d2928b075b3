// Relay channels: the encrypted relay that joins a phone to the workspace
// when the phone cannot reach the laptop's device interface. This file owns
// the channel list of a workspace and the two request paths on it:
//   relay/configure  registers a new channel with the relay service and
//                    hands it to the phone as a pairing link and QR code;
//   relay/status     reports the channels and the state of the relay loop.
//
// Files in the workspace folder:
//   relay-channels.json      the list of at most ten channels, oldest first,
//                            kept sealed (an encrypted envelope whose key is
//                            the connection secret "relay-channels-key-v1");
//                            a plain JSON array from earlier is still read
//                            and saved sealed at the next save. Replaced
//                            whole on every save, never edited or removed.
//   relay-configuration.lock held exclusively (never waited for) through one
//                            configuration, its relay request included.
//
// The four channel secrets (both tokens and both keys) appear in no answer
// except inside the pairing link and its QR code. Every function may run on
// any thread; errors are values.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "http/http_client.hpp"
#include "workspace/relay/relay_channel.hpp"

namespace tesmora::workspace {

class RelayState;
class Workspace;
struct RelaySettings;

// Ten channels are the most a workspace keeps.
inline constexpr std::size_t kMaxRelayChannels = 10;

// The channels of relay-channels.json in `folder`; empty when the file does
// not exist. Errors: `io_error` (the file cannot be examined for any reason
// but its absence, or cannot be read), `credential_store` (the list key
// cannot be read), `invalid_data` (neither a sealed list that opens nor a
// JSON array of channels; a missing key). The file is never changed.
[[nodiscard]] Result<std::vector<Channel>> read_relay_channels(Workspace& workspace);

// Replaces relay-channels.json with `channels`, sealed. The list key is made
// on the first save (also when the file held a plain list). Errors:
// `credential_store`, `invalid_data` (a key missing beside a sealed file),
// `random_unavailable`, `io_error`; the earlier file then stays whole.
[[nodiscard]] Result<void> save_relay_channels(Workspace& workspace, const std::vector<Channel>& channels);

// A client for the relay service: https only, redirects not followed, the
// settings' total time-out per request. Error: `network_error`
// "Connessione non disponibile.".
[[nodiscard]] Result<std::unique_ptr<http::HttpClient>> relay_http_client(const RelaySettings& settings);

// Starts the relay loop once when channels exist (through the workspace's
// task launcher, holding it only weakly). Errors: the error of reading the
// channel list; nothing is then started; `thread_unavailable` when the
// loop's thread is refused (a later call tries again).
[[nodiscard]] Result<void> ensure_relay_running(const std::shared_ptr<Workspace>& workspace);

// {"channels": [{"id","url"}...], "connected", "message", "running"}.
// Error: the error of reading the channel list.
[[nodiscard]] Result<nlohmann::json> relay_status(Workspace& workspace);

// Creates a relay channel from `data` {"owner_token", "url"} and answers
// {"expires_at", "qr_svg", "url"}. Errors: `relay_busy`, `io_error`,
// `invalid_url`, `invalid_key`, the list's errors, `channel_limit`,
// `random_unavailable`, `network_error`, `relay_rejected`, `invalid_data`,
// `qr_error`, `credential_store`. A later failure undoes nothing: the relay
// keeps a registered channel, and the new invitation has replaced any
// earlier one.
[[nodiscard]] Result<nlohmann::json> configure_relay_channel(const std::shared_ptr<Workspace>& workspace,
                                                             const nlohmann::json& data);

// Why a relay address was refused.
enum class RelayAddressFault {
  // Not a URL, or text holding ASCII controls, spaces or "\", which the URL
  // parser would silently drop or rewrite.
  not_a_url,
  // Another scheme, no host, credentials, a query or a fragment (even an
  // empty "?" or "#").
  not_plain_https,
};

// The relay address rule: `text` without trailing "/" when it is an
// absolute https URL with a host and without credentials, query or
// fragment; the text as entered is answered, not the parser's form.
[[nodiscard]] std::expected<std::string, RelayAddressFault> relay_address_text(std::string_view text);

// relay_address_text with the relay's own refusals: `invalid_url` "Usa un
// indirizzo HTTPS per il relay." (not_a_url), `invalid_url` "Usa un
// indirizzo HTTPS senza credenziali, query o frammenti." (not_plain_https).
[[nodiscard]] Result<std::string> check_relay_address(std::string_view text);

// The relay owner token rule: exactly 64 characters, each 0-9, a-f or A-F.
bool is_relay_owner_token(std::string_view text);

}  // namespace tesmora::workspace
