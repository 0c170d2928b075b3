#include "workspace/provider_store/catalog_verification.hpp"

#include <chrono>
#include <set>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "http/bounded_get.hpp"
#include "http/http_client.hpp"

namespace tesmora::workspace::provider_store {
namespace {

constexpr std::uint32_t kCatalogSchema = 1;

constexpr std::string_view kInvalidKey = "The catalogue contains an invalid signing key.";
constexpr std::string_view kUnsupported = "The Vexo catalogue is not supported.";
constexpr std::string_view kRepeated = "The catalogue contains a repeated provider.";
constexpr std::string_view kSignatureInvalid = "The catalogue signature is invalid.";
constexpr std::string_view kSignatureMismatch = "The catalogue signature does not match Tesmora's registry.";
constexpr std::string_view kNotConfigured = "The Tesmora store is not configured.";
constexpr std::string_view kClientFailed = "The store connection could not start.";
constexpr std::string_view kUnavailable = "The store is unavailable. Your installed Vexos stay available.";
constexpr std::string_view kInvalidAnswer = "The store returned an invalid catalogue.";
constexpr std::string_view kDownloadStopped = "The catalogue download stopped.";
constexpr std::string_view kTooLarge = "The catalogue is too large.";
constexpr std::string_view kOlder = "The store catalogue is older than the version already verified.";

}  // namespace

Result<std::string> decode_signing_key(std::string_view text) {
  auto key = base64_decode(text);
  if (!key || key->size() != kEd25519PublicKeyBytes) return fail(provider_store_error(kInvalidKey));
  return Result<std::string>(std::in_place, key->data(), key->size());
}

Result<void> validate_catalog(const Catalog& catalog) {
  if (catalog.schema != kCatalogSchema || catalog.apps.size() > kMaxCatalogEntries) {
    return fail(provider_store_error(kUnsupported));
  }
  std::set<std::string_view> seen;
  for (const Definition& entry : catalog.apps) {
    if (auto checked = check_definition(entry); !checked) return checked;
    if (!seen.insert(entry.id).second) return fail(provider_store_error(kRepeated));
  }
  return {};
}

Result<Catalog> verify_catalog(std::string_view document, const Registry& registry) {
  auto envelope = read_catalog_envelope(document);
  if (!envelope) return fail(invalid_data());
  const auto payload = base64_decode(envelope->payload);
  if (!payload) return fail(provider_store_error(kSignatureInvalid));
  const auto signature = base64_decode(envelope->signature);
  if (!signature) return fail(provider_store_error(kSignatureInvalid));
  // Bounded before any signature work or parsing.
  if (payload->size() > kMaxCatalogPayloadBytes) return fail(provider_store_error(kSignatureMismatch));
  auto key = decode_signing_key(registry.public_key);
  if (!key) return fail(std::move(key.error()));
  if (!ed25519_verify(*key, *payload, *signature)) return fail(provider_store_error(kSignatureMismatch));
  auto catalog = Catalog::deserialize(std::string_view(*payload));
  if (!catalog) return fail(invalid_data());
  if (auto valid = validate_catalog(*catalog); !valid) return fail(std::move(valid.error()));
  return std::move(*catalog);
}

Result<Catalog> fetch_store_catalog(const ProviderStoreState& state, const ProviderStoreOptions& options) {
  if (!state.registry) return fail(provider_store_error(kNotConfigured));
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
  if (!client) return fail(provider_store_error(kClientFailed));
  auto url = validate_store_feed_url(state.registry->url);
  if (!url) return fail(std::move(url.error()));

  auto body = http::bounded_get(**client, url->href(), kMaxCatalogDocumentBytes);
  if (!body) {
    switch (body.error()) {
      case http::BoundedGetFailure::no_answer:
        return fail(provider_store_error(kUnavailable));
      case http::BoundedGetFailure::refused_answer:
        return fail(provider_store_error(kInvalidAnswer));
      case http::BoundedGetFailure::too_large:
        return fail(provider_store_error(kTooLarge));
      case http::BoundedGetFailure::broken_body:
        break;
    }
    return fail(provider_store_error(kDownloadStopped));
  }
  return verify_catalog(*body, *state.registry);
}

Result<void> accept_catalog_revision(const std::optional<Catalog>& stored, const Catalog& fresh) {
  if (!stored || fresh.revision > stored->revision) return {};
  if (fresh.revision == stored->revision && serialize_catalog(fresh) == serialize_catalog(*stored)) return {};
  return fail(provider_store_error(kOlder));
}

}  // namespace tesmora::workspace::provider_store
