// The records of the Vexo provider store: a Vexo's Definition with its
// connection Layers, the Catalog a store offers, the Registry it comes from
// and an Installed Vexo, plus the rules a Definition must meet before the
// store accepts it.
//
// Reading rules (the same for every record and every nesting depth): an
// object with every declared key, no other key, no key twice, no null, texts
// as strings and integers without sign, fraction or exponent within their
// width. Texts are kept as read; their content is judged by check_definition
// only. A reader gives the record or a `json::ReadError` whose text is for
// developers: callers report their own message.
//
// Writing: the text form is compact JSON in declaration order, so two
// records are equal exactly when their texts are byte-identical; the value
// form is a JSON object for replies (written in ascending key order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/url.hpp"
#include "json/record.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace::provider_store {

using workspace::SignedEnvelope;

inline constexpr std::string_view kCapabilityRoomChat = "room.chat";
inline constexpr std::string_view kCapabilityRoomStorage = "room.storage";
inline constexpr std::string_view kCapabilityTavrimenoConnections = "tavrimeno.connections";
inline constexpr std::string_view kTavrimenoVexoId = "tavrimeno";

struct Layer {
  std::string id;
  std::string name;
  std::string description;
  std::string color;

  [[nodiscard]] static json::ReadResult<Layer> deserialize(std::string_view text);
  [[nodiscard]] static json::ReadResult<Layer> deserialize(const nlohmann::json& value);
  bool operator==(const Layer&) const = default;
};

struct Definition {
  std::string id;
  std::string name;
  std::string publisher;
  std::string description;
  std::string feed_url;
  std::string public_key;
  std::uint32_t host_api = 0;
  std::uint32_t definition_version = 0;
  std::vector<std::string> capabilities;
  std::vector<Layer> layers;

  [[nodiscard]] static json::ReadResult<Definition> deserialize(std::string_view text);
  [[nodiscard]] static json::ReadResult<Definition> deserialize(const nlohmann::json& value);
  bool operator==(const Definition&) const = default;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::uint64_t revision = 0;
  std::vector<Definition> apps;

  [[nodiscard]] static json::ReadResult<Catalog> deserialize(std::string_view text);
  [[nodiscard]] static json::ReadResult<Catalog> deserialize(const nlohmann::json& value);
  bool operator==(const Catalog&) const = default;
};

struct Registry {
  std::string url;
  std::string public_key;

  [[nodiscard]] static json::ReadResult<Registry> deserialize(std::string_view text);
  [[nodiscard]] static json::ReadResult<Registry> deserialize(const nlohmann::json& value);
  bool operator==(const Registry&) const = default;
};

struct Installed {
  Definition definition;
  std::string installed_at;  // RFC 3339, UTC, milliseconds, "Z"
  bool auto_update = true;

  [[nodiscard]] static json::ReadResult<Installed> deserialize(std::string_view text);
  [[nodiscard]] static json::ReadResult<Installed> deserialize(const nlohmann::json& value);
  bool operator==(const Installed&) const = default;
};

// The signed catalogue document, read by the same strict rules.
[[nodiscard]] json::ReadResult<SignedEnvelope> read_catalog_envelope(std::string_view text);

// Text forms (compact JSON, declaration order).
std::string serialize_definition(const Definition& definition);
std::string serialize_catalog(const Catalog& catalog);
std::string serialize_registry(const Registry& registry);
std::string serialize_installed(const Installed& installed);

// Value forms, for replies.
nlohmann::json definition_to_value(const Definition& definition);
nlohmann::json layer_to_value(const Layer& layer);

// 2 to 64 bytes, first a-z, every byte a-z, 0-9 or "-".
bool is_vexo_id(std::string_view id);

// The feed-address rule for a Definition's feed_url and a Registry's url:
// an absolute URL ("Use a registered HTTPS publisher."), https or http on
// 127.0.0.1 / [::1] only, with a host, no user name, password, query or
// fragment, and a path ending "/latest.json" ("Use a registered HTTPS feed
// ending in /latest.json."). Gives the parsed URL.
[[nodiscard]] Result<Url> validate_store_feed_url(std::string_view address);

// The first capability, in list order, that is not one of the three room
// capabilities.
std::optional<std::string> first_unregistered_capability(const std::vector<std::string>& capabilities);

// The rules a catalogue entry must meet; the first broken rule's error.
[[nodiscard]] Result<void> check_definition(const Definition& definition);

}  // namespace tesmora::workspace::provider_store

namespace tesmora::json {

template <>
struct RecordOf<workspace::provider_store::Layer> {
  using R = workspace::provider_store::Layer;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Layer", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("id", &R::id), required("name", &R::name), required("description", &R::description),
      required("color", &R::color));
};

template <>
struct RecordOf<workspace::provider_store::Definition> {
  using R = workspace::provider_store::Definition;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Definition", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("id", &R::id), required("name", &R::name), required("publisher", &R::publisher),
      required("description", &R::description), required("feed_url", &R::feed_url),
      required("public_key", &R::public_key), required("host_api", &R::host_api),
      required("definition_version", &R::definition_version), required("capabilities", &R::capabilities),
      required("layers", &R::layers));
};

template <>
struct RecordOf<workspace::provider_store::Catalog> {
  using R = workspace::provider_store::Catalog;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Catalog", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("schema", &R::schema), required("revision", &R::revision), required("apps", &R::apps));
};

template <>
struct RecordOf<workspace::provider_store::Registry> {
  using R = workspace::provider_store::Registry;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Registry", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("url", &R::url), required("public_key", &R::public_key));
};

template <>
struct RecordOf<workspace::provider_store::Installed> {
  using R = workspace::provider_store::Installed;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Installed", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("definition", &R::definition), required("installed_at", &R::installed_at),
      required("auto_update", &R::auto_update));
};

}  // namespace tesmora::json
