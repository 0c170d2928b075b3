// The records of an interface module: the trusted publisher, the signed
// release envelope as modules keep it, the release manifest it carries and
// the saved state of one module (its state.json).
//
// Reading rules, the same for all four (read strictly):
//   - a record is a JSON object; an array or any other value is refused;
//   - keys match exactly; an unknown key or a key given twice is refused;
//   - texts are strings; integers have no sign, fraction or exponent and fit
//     their width (32 or 64 bits);
//   - null is accepted only for the state's trust, active, previous and
//     staged (null means absent);
//   - a missing key of Trust, SignedEnvelope or InterfaceManifest is refused;
//     a missing key of InterfaceModuleState keeps its default;
//   - a whole document may be followed by JSON white space only.
// Envelopes are read more strictly here than in the connector feeds, which
// skip unknown members and take the array form: a module envelope is exactly
// {"payload", "signature"}.
//
// A reader gives the record or a `json::ReadError`, whose text is for
// developers only: callers replace it with their own error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/record.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace::ui_modules {

using workspace::SignedEnvelope;

// The publisher a module trusts.
struct Trust {
  std::string feed_url;    // the normalised feed address
  std::string public_key;  // base64 of the 32-byte Ed25519 key

  [[nodiscard]] static json::ReadResult<Trust> deserialize(const nlohmann::json& value);
  bool operator==(const Trust&) const = default;
};

// One release, as signed by the publisher. Read only from the decoded
// payload bytes the signature covers, never re-encoded.
struct InterfaceManifest {
  std::uint32_t schema = 0;
  std::string module;
  std::string version;
  std::uint32_t host_api = 0;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string notes;

  // The decoded payload bytes as one document.
  [[nodiscard]] static json::ReadResult<InterfaceManifest> deserialize(std::string_view text);
  bool operator==(const InterfaceManifest&) const = default;
};

// The saved state of one module. Envelopes are kept as received and are
// verified again at every use.
struct InterfaceModuleState {
  std::optional<Trust> trust;
  std::optional<SignedEnvelope> active;
  std::optional<SignedEnvelope> previous;
  std::optional<SignedEnvelope> staged;
  std::string highest;               // version text of the newest release staged so far
  std::uint64_t unconfirmed_at = 0;  // Unix seconds of an unconfirmed activation; 0: none
  std::vector<std::string> blocked;  // digests rolled back automatically, oldest first
  std::uint64_t last_checked = 0;    // Unix seconds the last release check started
  std::string last_error;

  // The text of state.json (its size is bounded by the caller).
  [[nodiscard]] static json::ReadResult<InterfaceModuleState> deserialize(std::string_view text);
  // One compact object with all nine keys in the order above, absent values
  // as null, no white space and no final newline.
  std::string serialize() const;
  bool operator==(const InterfaceModuleState&) const = default;
};

// A module envelope as one document (a publisher's answer) or as a value
// inside another record.
[[nodiscard]] json::ReadResult<SignedEnvelope> read_interface_envelope(std::string_view text);
[[nodiscard]] json::ReadResult<SignedEnvelope> read_interface_envelope_value(const nlohmann::json& value);

// Null gives nothing; any other value is read as the record.
[[nodiscard]] json::ReadResult<std::optional<SignedEnvelope>> read_optional_envelope(const nlohmann::json& value);

}  // namespace tesmora::workspace::ui_modules

namespace tesmora::json {

template <>
struct RecordOf<workspace::ui_modules::Trust> {
  using R = workspace::ui_modules::Trust;
  static constexpr auto schema =
      json::schema<R>({.description = "struct Trust", .array_form = false}, required("feed_url", &R::feed_url),
                      required("public_key", &R::public_key));
};

template <>
struct RecordOf<workspace::ui_modules::InterfaceManifest> {
  using R = workspace::ui_modules::InterfaceManifest;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Manifest", .array_form = false}, required("schema", &R::schema),
      required("module", &R::module), required("version", &R::version), required("host_api", &R::host_api),
      required("url", &R::url), required("sha256", &R::sha256), required("size", &R::size),
      required("notes", &R::notes));
};

// Envelope members are read here by the connectors' lenient envelope rules
// and then read again strictly (InterfaceModuleState::deserialize); writing
// gives the same two members either way.
template <>
struct RecordOf<workspace::ui_modules::InterfaceModuleState> {
  using R = workspace::ui_modules::InterfaceModuleState;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Saved", .array_form = false}, defaulted("trust", &R::trust),
      defaulted("active", &R::active), defaulted("previous", &R::previous), defaulted("staged", &R::staged),
      defaulted("highest", &R::highest), defaulted("unconfirmed_at", &R::unconfirmed_at),
      defaulted("blocked", &R::blocked), defaulted("last_checked", &R::last_checked),
      defaulted("last_error", &R::last_error));
};

}  // namespace tesmora::json
