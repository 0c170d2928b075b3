// A connector's release feed: one latest.json at the address its listing
// names, holding a SignedEnvelope whose payload is the ConnectorManifest of
// the newest release, signed by the publisher whose key the listing carries.
// This file decides whether a feed address is acceptable, fetches and
// verifies the feed, and holds every check that makes a manifest
// trustworthy. Nothing here touches the disk or keeps state; all but
// fetch_latest_release are pure and may run on any thread at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::http {
class HttpClient;
}

namespace tesmora::workspace {

// Largest latest.json taken, and largest decoded manifest payload checked.
inline constexpr std::uint64_t kMaxFeedBytes = 131'072;
inline constexpr std::size_t kMaxPayloadBytes = 65'536;
// Largest package a manifest may announce (128 MiB).
inline constexpr std::uint64_t kMaxPackageBytes = 134'217'728;
// The only connector protocol level this Tesmora speaks.
inline constexpr std::uint32_t kConnectorApi = 3;

// Accepts an absolute https address, or http to the loopback address
// ("127.0.0.1" or "[::1]" once normalised; the name "localhost" is not
// loopback here), without user name, password, query or fragment (a bare
// "?" or "#" counts), whose path as serialised ends in "/latest.json"
// (case and percent-encoding not folded). Any port. Returns the parsed
// address, which is what is downloaded and what packages resolve against.
// Error: "connector_policy".
[[nodiscard]] Result<Url> validate_feed_url(std::string_view text);

// Checks `envelope` against `listing` and returns its manifest. In order,
// the first failure ending it:
//   1. the listing's key decodes from strict base64 to 32 bytes;
//   2. the payload decodes; 3. the signature decodes;
//   4. the decoded payload is at most 65,536 bytes;
//   5. Ed25519 (RFC 8032) of exactly the decoded payload bytes verifies
//      (signature length first, S below the group order, key a point);
//   6. the payload reads strictly as a ConnectorManifest;
//   7. "version", then "min_tesmora", are release versions (the
//      invalid-version error);
//   8. schema 1, connector and platform equal to the listing's byte for
//      byte, size 1..128 MiB, data_version and api not 0, both digests 64
//      lowercase hex digits, url 1..200 bytes of letters, digits, ".", "_"
//      and "-" not starting with ".", notes at most 2,000 bytes.
// Every failure but step 7's is not_genuine_error().
[[nodiscard]] Result<ConnectorManifest> verify_connector_release(const SignedEnvelope& envelope,
                                                                 const Listing& listing);

// "api" must be 3 and "min_tesmora" at most this Tesmora's version.
// Errors: "connector_needs_tesmora"; the invalid-version error of
// "min_tesmora" unchanged.
[[nodiscard]] Result<void> check_min_host_version(const ConnectorManifest& manifest);

struct LatestRelease {
  SignedEnvelope envelope;  // as received, so it can be kept and checked again
  ConnectorManifest manifest;
};

// validate_feed_url of the listing's feed, a download of at most 131,072
// bytes (a larger feed fails as a download), the envelope read strictly
// (not_genuine_error() when it does not read), then
// verify_connector_release. `title` names the connector in the download
// error. Blocks on the network; holds no lock.
[[nodiscard]] Result<LatestRelease> fetch_latest_release(http::HttpClient& download_client,
                                                         std::string_view title, const Listing& listing);

}  // namespace tesmora::workspace
