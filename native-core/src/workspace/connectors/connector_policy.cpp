// Applying connectors.json to one connector handle. The whole text is
// checked (size, shape, schema, distinct built-in ids) for every connector;
// only the connector's own listing is then checked in depth, so one text can
// give one connector its listing and refuse another's.
#include <algorithm>
#include <set>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/release_feed.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::size_t kMaxPolicyBytes = 16'384;
// Release files are described for this platform; the text is part of the
// publishers' file format, not a statement about the computer.
constexpr std::string_view kReleasePlatform = "windows-x86_64";


// The listing carries exactly the built-in permissions, in any order.
bool has_builtin_permissions(const Listing& listing, const BuiltinConnector& entry) {
  if (listing.permissions.size() != entry.permissions.size()) return false;
  return std::all_of(entry.permissions.begin(), entry.permissions.end(), [&](std::string_view wanted) {
    return std::find(listing.permissions.begin(), listing.permissions.end(), wanted) != listing.permissions.end();
  });
}

}  // namespace

std::vector<std::string> builtin_connector_ids(const std::vector<Listing>& listings) {
  std::vector<std::string> ids;
  for (const auto& listing : listings) {
    if (builtin_connector_by_id(listing.id) != nullptr) ids.push_back(listing.id);
  }
  return ids;
}

Result<void> Connector::apply_policy(std::string_view policy_text) {
  if (policy_text.size() > kMaxPolicyBytes) return fail(policy_too_large());
  auto policy = ConnectorPolicy::deserialize(policy_text);
  if (!policy) return fail(policy_not_valid());
  if (policy->schema != 1) return fail(policy_unsupported());

  // An id that is not built-in is missing from the set; an id named twice
  // collapses in it. Either way the set is smaller than the list.
  const auto ids = builtin_connector_ids(policy->connectors);
  if (std::set<std::string>(ids.begin(), ids.end()).size() < policy->connectors.size()) return fail(policy_not_valid());

  const auto own = std::find_if(policy->connectors.begin(), policy->connectors.end(),
                                [&](const Listing& listing) { return listing.id == entry_.id; });
  if (own == policy->connectors.end()) {
    std::lock_guard lock(listing_mu_);
    listing_.reset();
    return {};
  }
  if (auto feed = validate_feed_url(own->feed_url); !feed) return fail(feed.error());
  const auto key = base64_decode(own->public_key);
  if (!key || key->size() != kEd25519PublicKeyBytes) return fail(policy_not_valid());
  if (own->platform != kReleasePlatform) return fail(policy_not_valid());
  if (!has_builtin_permissions(*own, entry_)) return fail(policy_not_valid());

  std::lock_guard lock(listing_mu_);
  listing_ = std::move(*own);
  return {};
}

}  // namespace tesmora::workspace
