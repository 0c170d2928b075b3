/*
 * Brings a catalogue from the feed address to a checked value in memory. fetch_store_catalog
 * downloads the document and hands it to verify_catalog, which checks the signature over the
 * decoded payload before parsing that payload and validating its entries. accept_catalog_revision
 * is a separate step: fetching does not compare revisions, so the caller has to apply it before
 * replacing a stored catalogue.
 */
#include "workspace/provider_store/catalog_verification.hpp"

#include <chrono>
#include <set>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "http/bounded_get.hpp"
#include "http/http_client.hpp"
#include "workspace/provider_store/provider_store_errors.hpp"

namespace tesmora::workspace::provider_store {
namespace {

constexpr std::uint32_t kCatalogSchema = 1;

}  // namespace

Result<std::string> decode_signing_key(std::string_view text) {
  auto key = base64_decode(text);
  if (!key || key->size() != kEd25519PublicKeyBytes) return fail(invalid_signing_key());
  // Built from pointer and length, so zero bytes inside the key are kept.
  return Result<std::string>(std::in_place, key->data(), key->size());
}

Result<void> validate_catalog(const Catalog& catalog) {
  if (catalog.schema != kCatalogSchema || catalog.apps.size() > kMaxCatalogEntries) {
    return fail(catalog_unsupported());
  }
  // The views point into the ids of `catalog`, which outlives the set.
  std::set<std::string_view> seen;
  for (const Definition& entry : catalog.apps) {
    if (auto checked = check_definition(entry); !checked) return checked;
    if (!seen.insert(entry.id).second) return fail(catalog_repeated_provider());
  }
  return {};
}

Result<Catalog> verify_catalog(std::string_view document, const Registry& registry) {
  auto envelope = read_catalog_envelope(document);
  if (!envelope) return fail(invalid_data());
  const auto payload = base64_decode(envelope->payload);
  if (!payload) return fail(catalog_signature_invalid());
  const auto signature = base64_decode(envelope->signature);
  if (!signature) return fail(catalog_signature_invalid());
  // Bounded before any signature work or parsing.
  if (payload->size() > kMaxCatalogPayloadBytes) return fail(catalog_signature_mismatch());
  auto key = decode_signing_key(registry.public_key);
  if (!key) return fail(std::move(key.error()));
  // The signature covers the decoded payload bytes exactly as they were signed. Parsing comes
  // after it, so unsigned content never reaches the catalogue parser.
  if (!ed25519_verify(*key, *payload, *signature)) return fail(catalog_signature_mismatch());
  auto catalog = Catalog::deserialize(std::string_view(*payload));
  if (!catalog) return fail(invalid_data());
  if (auto valid = validate_catalog(*catalog); !valid) return fail(std::move(valid.error()));
  return std::move(*catalog);
}

Result<Catalog> fetch_store_catalog(const ProviderStoreState& state, const ProviderStoreOptions& options) {
  if (!state.registry) return fail(store_not_configured());
  // http stays possible for a loopback feed only: the address rule below
  // refuses it everywhere else.
  auto client = http::HttpClient::create({
      .https_only = false,
      .connect_timeout = options.feed_timeout,
      .total_timeout = options.feed_timeout,
      .user_agent = {},
      .cookies = false,
      .extra_ca_file = options.extra_ca_file,
  });
  if (!client) return fail(store_client_failed());
  // The address is checked on each fetch, before any request is sent.
  auto url = validate_store_feed_url(state.registry->url);
  if (!url) return fail(std::move(url.error()));

  auto body = http::bounded_get(**client, url->href(), kMaxCatalogDocumentBytes);
  if (!body) {
    switch (body.error()) {
      case http::BoundedGetFailure::no_answer:
        return fail(store_unavailable());
      case http::BoundedGetFailure::refused_answer:
        return fail(store_invalid_catalog());
      case http::BoundedGetFailure::too_large:
        return fail(catalog_too_large());
      case http::BoundedGetFailure::broken_body:
        // Leaves the switch for the return below it, which reports a download that broke off.
        break;
    }
    return fail(catalog_download_stopped());
  }
  return verify_catalog(*body, *state.registry);
}

Result<void> accept_catalog_revision(const std::optional<Catalog>& stored, const Catalog& fresh) {
  if (!stored || fresh.revision > stored->revision) return {};
  // With revision 7 stored, 8 is accepted and 6 refused. Another 7 passes only if both serialise
  // to the same text, so content cannot change under an unchanged revision number.
  if (fresh.revision == stored->revision && serialize_catalog(fresh) == serialize_catalog(*stored)) return {};
  return fail(catalog_older());
}

}  // namespace tesmora::workspace::provider_store
