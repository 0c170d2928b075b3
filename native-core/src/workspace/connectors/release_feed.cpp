/*
 * Turns a listing's feed address into a manifest whose signature and fields have been checked, or
 * into an error. Control runs one way: the address is validated, the file is downloaded under a
 * size cap, the envelope is read, the signature is verified, and only then is the payload parsed
 * and judged. Nothing is kept between calls. The host version check is a separate step that
 * fetching does not perform, so a caller that needs it runs it on the returned manifest.
 */
#include "workspace/connectors/release_feed.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"
#include "workspace/connectors/download.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/release_version.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::size_t kFeedPublicKeyBytes = 32;
constexpr std::size_t kMaxUrlBytes = 200;
constexpr std::size_t kMaxNotesBytes = 2'000;

bool is_package_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The field checks after the versions have read; the order does not change
// the outcome, as every one fails with the same error.
bool manifest_fields_hold(const ConnectorManifest& m, const Listing& listing) {
  // The url is a bare file name: "pkg-1.2.zip" passes, while "a/b.zip" fails because "/" is not in
  // the allowed set, so a manifest cannot name another host or folder. The empty test must stay
  // ahead of front(), which is undefined on an empty string.
  return m.schema == 1 && m.connector == listing.id && m.platform == listing.platform && m.size >= 1 &&
         m.size <= kMaxPackageBytes && m.data_version != 0 && m.api != 0 && is_lower_hex64(m.sha256) &&
         is_lower_hex64(m.files_sha256) && !m.url.empty() && m.url.size() <= kMaxUrlBytes &&
         m.notes.size() <= kMaxNotesBytes && m.url.front() != '.' &&
         std::all_of(m.url.begin(), m.url.end(), is_package_file_name_char);
}

}  // namespace

Result<Url> validate_feed_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return fail(feed_policy_error());
  const bool loopback = url->host == "127.0.0.1" || url->host == "[::1]";
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && loopback);
  if (!scheme_ok || !url->username.empty() || !url->password.empty() || url->query || url->fragment ||
      !url->pathname().ends_with("/latest.json")) {
    return fail(feed_policy_error());
  }
  return std::move(*url);
}

Result<ConnectorManifest> verify_connector_release(const SignedEnvelope& envelope, const Listing& listing) {
  const auto key = base64_decode(listing.public_key);
  if (!key || key->size() != kFeedPublicKeyBytes) return fail(not_genuine_error());
  const auto payload = base64_decode(envelope.payload);
  if (!payload) return fail(not_genuine_error());
  const auto signature = base64_decode(envelope.signature);
  if (!signature) return fail(not_genuine_error());
  if (payload->size() > kMaxPayloadBytes) return fail(not_genuine_error());
  // The signature covers the decoded bytes, not their base64 text, and the same buffer is parsed
  // next, so the fields read are exactly the ones signed.
  if (!ed25519_verify(*key, *payload, *signature)) return fail(not_genuine_error());
  auto manifest = ConnectorManifest::deserialize(*payload);
  if (!manifest) return fail(not_genuine_error());
  if (auto version = parse_release_version(manifest->version); !version) return fail(version.error());
  if (auto min = parse_release_version(manifest->min_tesmora); !min) return fail(min.error());
  if (!manifest_fields_hold(*manifest, listing)) return fail(not_genuine_error());
  return std::move(*manifest);
}

Result<void> check_min_host_version(const ConnectorManifest& manifest) {
  if (manifest.api != kConnectorApi) return fail(needs_newer_tesmora_error());
  const auto needed = parse_release_version(manifest.min_tesmora);
  if (!needed) return fail(needed.error());
  // The dereference relies on kHostVersion itself being in the accepted form. With "0.16.1", a
  // minimum of 0.9.99 passes because 9 is below 16, and 0.17.0 fails.
  if (*needed > *parse_release_version(kHostVersion)) return fail(needs_newer_tesmora_error());
  return {};
}

Result<LatestRelease> fetch_latest_release(http::HttpClient& download_client, std::string_view title,
                                           const Listing& listing) {
  auto feed = validate_feed_url(listing.feed_url);
  if (!feed) return fail(feed.error());
  auto bytes = download_connector_file(download_client, title, *feed, kMaxFeedBytes);
  if (!bytes) return fail(bytes.error());
  auto envelope = SignedEnvelope::deserialize(*bytes);
  if (!envelope) return fail(not_genuine_error());
  auto manifest = verify_connector_release(*envelope, listing);
  if (!manifest) return fail(manifest.error());
  return LatestRelease{std::move(*envelope), std::move(*manifest)};
}

}  // namespace tesmora::workspace
