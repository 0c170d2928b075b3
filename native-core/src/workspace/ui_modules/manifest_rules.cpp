/*
 * Decides whether a signed release may be used by a module. verify_interface_manifest drives the
 * checks: it decodes the envelope, proves the signature over the payload bytes, and only then
 * parses them and tests version, bridge, metadata and addresses, stopping at the first refusal.
 * The version, digest and address rules are separate functions, so other code can apply the same
 * ones. Nothing here touches files or shared state.
 */
#include "workspace/ui_modules/manifest_rules.hpp"

#include <array>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "core/split.hpp"
#include "workspace/ui_modules/interface_errors.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

constexpr std::uint32_t kManifestSchema = 1;
// From this bridge version on a release must be built for exactly it.
constexpr std::uint32_t kExactBridgeFrom = 5;

// Six digits at most keep the value to 999,999, so the 32-bit sum cannot overflow. "0" is accepted
// but "01" is not, which leaves one spelling per number. "42" builds up as 4, then 4 * 10 + 2.
std::optional<std::uint32_t> parse_version_part(std::string_view part) {
  if (part.empty() || part.size() > 6) return std::nullopt;
  if (part.size() > 1 && part[0] == '0') return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Exactly three numeric parts: "1.20.3" gives 1, 20 and 3, while "1.2" and "1.2.3-beta" are
// refused.
Result<ReleaseVersion> parse_release_version(std::string_view text) {
  const auto parts = split_text(text, '.');
  if (parts.size() != 3) return fail(interface_error(messages::kVersionInvalid));
  std::array<std::uint32_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto number = parse_version_part(parts[i]);
    if (!number) return fail(interface_error(messages::kVersionInvalid));
    numbers[i] = *number;
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

Result<Url> check_publisher_address(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return fail(interface_error(messages::kFeedAddressInvalid));
  // Only these two literal hosts count as loopback; the name "localhost" does not, so it needs
  // https.
  const bool loopback = url->host == "127.0.0.1" || url->host == "[::1]";
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && loopback);
  const bool parts_ok = url->host && !url->host->empty() && url->username.empty() && url->password.empty() &&
                        !url->query && !url->fragment;
  if (!scheme_ok || !parts_ok) return fail(interface_error(messages::kAddressNotAllowed));
  return url;
}

Result<InterfaceManifest> verify_interface_manifest(const SignedEnvelope& envelope, const Trust& trust,
                                                    std::string_view module_id, std::uint32_t host_bridge) {
  const auto key = base64_decode(trust.public_key);
  if (!key) return fail(interface_error(messages::kKeyInvalid));
  const auto signature = base64_decode(envelope.signature);
  if (!signature) return fail(interface_error(messages::kSignatureInvalid));
  const auto payload = base64_decode(envelope.payload);
  if (!payload) return fail(interface_error(messages::kManifestInvalid));

  // The lengths are tested before the signature, so an oversized payload is never hashed. All
  // three failures give the same error.
  if (key->size() != kEd25519PublicKeyBytes || payload->size() > kMaxManifestPayloadBytes ||
      !ed25519_verify(*key, *payload, *signature)) {
    return fail(interface_error(messages::kSignatureMismatch));
  }

  auto manifest = InterfaceManifest::deserialize(*payload);
  if (!manifest) return fail(interface_error(messages::kManifestInvalid));
  if (auto version = parse_release_version(manifest->version); !version) return fail(std::move(version.error()));

  // Bridge 3 accepts releases built for 1, 2 or 3; bridge 5 accepts only 5. A host_api of 0 is
  // refused for every module.
  const bool bridge_ok = manifest->schema == kManifestSchema && manifest->module == module_id &&
                         manifest->host_api >= 1 && manifest->host_api <= host_bridge &&
                         (host_bridge < kExactBridgeFrom || manifest->host_api == host_bridge);
  if (!bridge_ok) return fail(interface_error(messages::kBridgeMismatch));

  // The size limit and digest format checked here are what read_interface_package relies on for
  // its read length and file name.
  const bool metadata_ok = manifest->size >= 1 && manifest->size <= kMaxPackageBytes &&
                           is_hex_digest(manifest->sha256) && manifest->notes.size() <= kMaxNotesBytes;
  if (!metadata_ok) return fail(interface_error(messages::kMetadataInvalid));

  auto feed = check_publisher_address(trust.feed_url);
  if (!feed) return fail(std::move(feed.error()));
  // The package address may be relative to the feed. The resolved address is checked by the feed's
  // own rules and must share its origin, so a signed manifest cannot point to another host.
  const auto resolved = parse_url(manifest->url, *feed);
  if (!resolved) return fail(interface_error(messages::kPackageAddressInvalid));
  auto package = check_publisher_address(resolved->href());
  if (!package) return fail(std::move(package.error()));
  if (!same_origin(*package, *feed)) return fail(interface_error(messages::kPackageOrigin));
  return std::move(*manifest);
}

}  // namespace tesmora::workspace::ui_modules
