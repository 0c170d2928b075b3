#include "workspace/connectors/package_records.hpp"

#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::workspace {
namespace {

// Nesting caps for the strict reader. A policy is at most five levels deep
// (policy, connectors, listing, used_by, entry), and deeper text fails its
// record rules anyway. Envelopes and manifests skip unknown members whatever
// their value; 128 levels is far beyond any member a publisher would add,
// and the documents are bounded in size before they get here.
constexpr std::size_t kPolicyDepth = 8;
constexpr std::size_t kSignedDocumentDepth = 128;

}  // namespace

json::ReadResult<UsedBy> UsedBy::deserialize(const nlohmann::json& value) {
  return json::read_value<UsedBy>(value);
}

std::string UsedBy::serialize() const { return json::write_document(*this); }

json::ReadResult<Listing> Listing::deserialize(const nlohmann::json& value) {
  return json::read_value<Listing>(value);
}

json::ReadResult<ConnectorPolicy> ConnectorPolicy::deserialize(std::string_view text) {
  return json::read_document<ConnectorPolicy>(text, kPolicyDepth);
}

json::ReadResult<SignedEnvelope> SignedEnvelope::deserialize(std::string_view text) {
  return json::read_document<SignedEnvelope>(text, kSignedDocumentDepth);
}

json::ReadResult<SignedEnvelope> SignedEnvelope::deserialize_value(const nlohmann::json& value) {
  return json::read_value<SignedEnvelope>(value);
}

std::string SignedEnvelope::serialize() const { return json::write_document(*this); }

json::ReadResult<ConnectorManifest> ConnectorManifest::deserialize(std::string_view text) {
  return json::read_document<ConnectorManifest>(text, kSignedDocumentDepth);
}

}  // namespace tesmora::workspace
