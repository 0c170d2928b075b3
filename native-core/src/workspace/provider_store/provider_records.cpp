/*
 * Turns provider store records into JSON and back, and judges whether a Definition may be
 * accepted. Text passes through the strict parser and then the record mapping, while values
 * already parsed enter at the mapping. Reading settles shape and types alone, so a Definition that
 * was read still has to go through check_definition. That function looks for a built-in connector
 * among the capabilities first, because the answer decides which count and capability rules apply.
 * Its checks run in a fixed order and the first one broken supplies the error. No state is kept
 * between calls.
 */
#include "workspace/provider_store/provider_records.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/strict_reader.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/provider_store/catalog_verification.hpp"
#include "workspace/provider_store/provider_store_errors.hpp"
#include "workspace/ui_modules/interface_records.hpp"
#include "workspace/ui_modules/manifest_rules.hpp"

namespace tesmora::workspace::provider_store {
namespace {

// Deep enough for a state holding installed Definitions with their layers;
// deeper text breaks the record rules anyway.
constexpr std::size_t kRecordDepth = 8;

// The leading slash is part of the match, so the file name must be exactly latest.json:
// "/store/latest.json" passes and "/store/my-latest.json" does not.
constexpr std::string_view kFeedFile = "/latest.json";
// Compared for equality, so a Definition made for 4 or for 6 is refused alike.
constexpr std::uint32_t kHostApi = 5;
// The order counts as well as the content: check_definition compares these ids with the layers
// position by position.
constexpr std::array<std::string_view, 4> kTavrimenoLayerIds = {"tavrimeno", "pohoda", "data-sync", "bridge"};

// Syntax and depth faults come from the parser, missing or mistyped keys from the mapping; both
// reach the caller as the same kind of ReadError.
template <class T>
json::ReadResult<T> read_text(std::string_view text) {
  auto value = json::parse_strict(text, kRecordDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_value<T>(*value);
}

// The text rule: not blank once trimmed, at most `limit` scalar values, no
// control character (C0, DEL or C1) and no bidirectional formatting
// character (the review shows names and the publisher as they read).
bool valid_text(std::string_view text, std::size_t limit) {
  if (trim_unicode_whitespace(text).empty()) return false;
  if (count_scalar_values(text) > limit) return false;
  return !has_control_character(text) && !has_bidi_control(text);
}

// Accepts "#" and six hex digits in either case, such as "#1a2B3c"; the short form "#fff" has 4
// bytes and fails. The length test comes first, so that color[0] and begin() + 1 exist when they
// are used.
bool valid_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The built-in connector a capability list binds the Vexo to, searched in
// the fixed order POHODA, folder sync, DAZE-RA Dudu.
const BuiltinConnector* bound_connector(const std::vector<std::string>& capabilities) {
  // The order here decides, not the order of the list: with two connector capabilities present,
  // the entry named earlier in this line wins, and check_definition then refuses the list for its
  // length.
  for (const BuiltinConnector* entry : {&kPohodaConnector, &kFolderSyncConnector, &kDazeRaDuduConnector}) {
    if (holds(capabilities, entry->capability)) return entry;
  }
  return nullptr;
}

// Judges each layer by itself and against those before it. An empty list passes, because how many
// layers are allowed depends on the connector and is settled in check_definition.
Result<void> check_layers(const std::vector<Layer>& layers) {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    // Looks only at earlier layers, so a layer never matches itself. For ids a, b, a the third one
    // finds the first; for i = 0 the range is empty.
    const bool repeated = std::any_of(layers.begin(), layers.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const Layer& earlier) { return earlier.id == layer.id; });
    if (!is_vexo_id(layer.id) || repeated || !valid_text(layer.name, 80) || !valid_text(layer.description, 200) ||
        !valid_color(layer.color)) {
      return fail(invalid_layers());
    }
  }
  return {};
}

}  // namespace

// Defines both deserialize overloads for one record. The value overload applies no depth limit of
// its own, since kRecordDepth is enforced while text is parsed.
#define TESMORA_PROVIDER_READERS(Type)                                                                 \
  json::ReadResult<Type> Type::deserialize(std::string_view text) { return read_text<Type>(text); }   \
  json::ReadResult<Type> Type::deserialize(const nlohmann::json& value) { return json::read_value<Type>(value); }
TESMORA_PROVIDER_READERS(Layer)
TESMORA_PROVIDER_READERS(Definition)
TESMORA_PROVIDER_READERS(Catalog)
TESMORA_PROVIDER_READERS(Registry)
TESMORA_PROVIDER_READERS(Installed)
#undef TESMORA_PROVIDER_READERS

json::ReadResult<SignedEnvelope> read_catalog_envelope(std::string_view text) {
  // Shares the interface reader, so a change to the envelope rules there changes what is accepted
  // as a catalogue too.
  return ui_modules::read_interface_envelope(text);
}

std::string serialize_definition(const Definition& definition) { return json::write_document(definition); }
std::string serialize_catalog(const Catalog& catalog) { return json::write_document(catalog); }
std::string serialize_registry(const Registry& registry) { return json::write_document(registry); }
std::string serialize_installed(const Installed& installed) { return json::write_document(installed); }

nlohmann::json definition_to_value(const Definition& definition) {
  nlohmann::json value;
  json::ValueCodec<Definition>::to_value(definition, value);
  return value;
}

nlohmann::json layer_to_value(const Layer& layer) {
  nlohmann::json value;
  json::ValueCodec<Layer>::to_value(layer, value);
  return value;
}

// The length test also guards id[0] against an empty id. "data-sync" passes; "a" is too short, and
// "9a" and "-a" fail on the first byte.
bool is_vexo_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 64) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Result<Url> validate_store_feed_url(std::string_view address) {
  // Parsed here just to tell the two errors apart: text that is no URL gets feed_not_url, while a
  // URL that breaks the publisher rule gets feed_not_allowed.
  if (!parse_url(address)) return fail(feed_not_url());
  auto url = ui_modules::check_publisher_address(address);
  if (!url) return fail(feed_not_allowed());
  const std::string path = url->pathname();
  if (path.size() < kFeedFile.size() || !path.ends_with(kFeedFile)) return fail(feed_not_allowed());
  return std::move(*url);
}

// Gives nothing for an empty list as well, so a caller that needs at least one capability must
// check that itself, as check_definition does with its counts.
std::optional<std::string> first_unregistered_capability(const std::vector<std::string>& capabilities) {
  for (const std::string& capability : capabilities) {
    if (capability != kCapabilityTavrimenoConnections && capability != kCapabilityRoomStorage &&
        capability != kCapabilityRoomChat) {
      return capability;
    }
  }
  return std::nullopt;
}

// The feed, key and layer checks pass on their own errors; the other rules report one error per
// group, so the order of the steps determines which message a Definition with several faults gets.
Result<void> check_definition(const Definition& definition) {
  const BuiltinConnector* connector = bound_connector(definition.capabilities);
  const auto not_compatible = [] { return fail(definition_not_compatible()); };

  if (!is_vexo_id(definition.id)) return not_compatible();
  if (!valid_text(definition.name, 80) || !valid_text(definition.publisher, 100) ||
      !valid_text(definition.description, 600)) {
    return not_compatible();
  }
  if (definition.host_api != kHostApi || definition.definition_version == 0) return not_compatible();
  // These counts bind only Definitions without a connector. One with a connector must have exactly
  // one capability and no layers, which is checked further down.
  if (connector == nullptr) {
    const auto layers = definition.layers.size();
    const auto capabilities = definition.capabilities.size();
    if (layers < 1 || layers > 16 || capabilities < 1 || capabilities > 3) return not_compatible();
  }
  if (auto feed = validate_store_feed_url(definition.feed_url); !feed) return fail(std::move(feed.error()));
  if (auto key = decode_signing_key(definition.public_key); !key) return fail(std::move(key.error()));
  // Runs for connector Definitions too, so a malformed layer there is reported as a layer error
  // before the rule that they have none is reached.
  if (auto layers = check_layers(definition.layers); !layers) return layers;

  if (connector != nullptr) {
    // The id, the sole capability and the empty layer list must all fit the connector found; a
    // connector's capability therefore cannot be claimed under another id or mixed with room
    // capabilities.
    if (definition.id != connector->package || definition.capabilities.size() != 1 ||
        definition.capabilities[0] != connector->capability || !definition.layers.empty()) {
      return fail(capability_not_registered());
    }
  } else {
    const auto& list = definition.capabilities;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Searches only to the right of i, which is enough to find each pair: in room.chat,
      // room.storage, room.chat the first entry meets the third.
      if (std::find(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(), list[i]) != list.end()) {
        return fail(capability_not_registered());
      }
    }
    if (first_unregistered_capability(list)) return fail(capability_not_registered());
    // Reserves this capability for the one id, even though it is on the registered list.
    if (holds(list, kCapabilityTavrimenoConnections) && definition.id != kTavrimenoVexoId) {
      return fail(capability_not_registered());
    }
  }

  if (definition.id == kTavrimenoVexoId) {
    // The sizes are compared first because this form of std::equal reads as many layers as there
    // are expected ids and would run past the end of a shorter list.
    const bool same = definition.layers.size() == kTavrimenoLayerIds.size() &&
                      std::equal(kTavrimenoLayerIds.begin(), kTavrimenoLayerIds.end(), definition.layers.begin(),
                                 [](std::string_view id, const Layer& layer) { return layer.id == id; });
    if (!same) return fail(tavrimeno_layers_differ());
  }
  return {};
}

}  // namespace tesmora::workspace::provider_store
