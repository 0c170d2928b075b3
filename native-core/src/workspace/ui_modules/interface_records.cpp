#include "workspace/ui_modules/interface_records.hpp"

#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

// Nesting caps for the strict reader. A manifest and an envelope are flat
// objects; the state nests one level (trust, envelopes, blocked). Deeper text
// breaks the record rules anyway, so the caps only bound the parse.
constexpr std::size_t kFlatDepth = 2;
constexpr std::size_t kStateDepth = 3;

constexpr auto kEnvelopeSchema = json::schema<SignedEnvelope>(
    {.description = "struct Envelope", .unknown_members = json::UnknownMembers::refuse, .array_form = false},
    json::required("payload", &SignedEnvelope::payload), json::required("signature", &SignedEnvelope::signature));

}  // namespace

json::ReadResult<Trust> Trust::deserialize(const nlohmann::json& value) { return json::read_value<Trust>(value); }

json::ReadResult<InterfaceManifest> InterfaceManifest::deserialize(std::string_view text) {
  return json::read_document<InterfaceManifest>(text, kFlatDepth);
}

json::ReadResult<SignedEnvelope> read_interface_envelope_value(const nlohmann::json& value) {
  return json::read_record(value, kEnvelopeSchema);
}

json::ReadResult<SignedEnvelope> read_interface_envelope(std::string_view text) {
  auto value = json::parse_strict(text, kFlatDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_interface_envelope_value(*value);
}

json::ReadResult<std::optional<SignedEnvelope>> read_optional_envelope(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<SignedEnvelope>();
  auto envelope = read_interface_envelope_value(value);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return std::optional<SignedEnvelope>(std::move(*envelope));
}

json::ReadResult<InterfaceModuleState> InterfaceModuleState::deserialize(std::string_view text) {
  auto value = json::parse_strict(text, kStateDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  auto state = json::read_value<InterfaceModuleState>(*value);
  if (!state) return state;
  // The declared schema read the envelopes by the lenient shared rules; read
  // each present one again by the module rules, which refuse extra members.
  for (const char* key : {"active", "previous", "staged"}) {
    const auto member = value->find(key);
    if (member == value->end()) continue;
    auto strict = read_optional_envelope(*member);
    if (!strict) return std::unexpected(json::ReadError{std::string("field `") + key + "`: " + strict.error().reason});
  }
  return state;
}

std::string InterfaceModuleState::serialize() const { return json::write_document(*this); }

}  // namespace tesmora::workspace::ui_modules
