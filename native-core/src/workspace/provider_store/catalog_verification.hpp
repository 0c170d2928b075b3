// Trusting the store's catalogue: the signed document at the registry's feed
// address is downloaded (one GET, no redirects, 15 s, at most 131,072
// bytes), its Ed25519 signature is checked against the registry's key, every
// entry must pass check_definition, and a verified catalogue replaces the
// stored one only under the revision rule. Nothing here writes files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/provider_store/provider_records.hpp"
#include "workspace/provider_store/provider_store.hpp"

namespace tesmora::workspace::provider_store {

inline constexpr std::uint64_t kMaxCatalogDocumentBytes = 131'072;
inline constexpr std::size_t kMaxCatalogPayloadBytes = 98'304;
inline constexpr std::size_t kMaxCatalogEntries = 128;

// The 32 bytes of a base64 Ed25519 public key (canonical padding). Error:
// "The catalogue contains an invalid signing key.".
[[nodiscard]] Result<std::string> decode_signing_key(std::string_view text);

// Schema 1 and at most 128 entries ("The Vexo catalogue is not
// supported."); then each entry in order: check_definition's refusal, or
// "The catalogue contains a repeated provider." for an id seen before.
[[nodiscard]] Result<void> validate_catalog(const Catalog& catalog);

// The catalogue a signed document carries when `registry`'s key signed it.
// In order: the envelope (`invalid_data`), base64 of payload and signature,
// the payload bound, the registry key, the signature, the payload as a
// Catalog (`invalid_data`), validate_catalog.
[[nodiscard]] Result<Catalog> verify_catalog(std::string_view document, const Registry& registry);

// Downloads and verifies the catalogue of `state`'s registry. Blocks the
// calling thread (options.feed_timeout, 15 s by default, at most).
// `options` supplies a test CA.
[[nodiscard]] Result<Catalog> fetch_store_catalog(const ProviderStoreState& state,
                                                  const ProviderStoreOptions& options = {});

// Success when `fresh` may replace `stored`: nothing stored, a higher
// revision, or the same revision with a byte-identical text form. Otherwise
// "The store catalogue is older than the version already verified.".
[[nodiscard]] Result<void> accept_catalog_revision(const std::optional<Catalog>& stored, const Catalog& fresh);

}  // namespace tesmora::workspace::provider_store
