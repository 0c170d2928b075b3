// The rules every signed interface release goes through: the one envelope
// verification (after a download, before activation, whenever a stored
// release is summarised, read or served), the release-version format with
// its ordering, and the publisher address rules. All are pure functions:
// nothing here touches files, the clock or the network.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "workspace/connectors/release_version.hpp"
#include "workspace/ui_modules/interface_records.hpp"

namespace tesmora::workspace::ui_modules {

// Largest decoded payload that is verified at all.
inline constexpr std::size_t kMaxManifestPayloadBytes = 16'384;
// Largest package a manifest may announce.
inline constexpr std::uint64_t kMaxPackageBytes = 8'388'608;
inline constexpr std::size_t kMaxNotesBytes = 2'000;

// The manifest `envelope` carries when it is signed by `trust`'s key, made
// for module `module_id` and a host bridge of at most `host_bridge`, within
// the metadata bounds and packaged on the feed's origin. Steps, in order (the
// first failure ends it; all errors are "interface_update"):
//   1-3. base64 of the key, the signature and the payload;
//   4.   a 32-byte key and a payload of at most 16,384 bytes, then the
//        Ed25519 signature over the decoded payload (so an oversized payload
//        costs neither signature work nor parsing);
//   5.   the payload as an InterfaceManifest;
//   6.   its version (parse_release_version);
//   7.   schema 1, the module id byte for byte, 1 <= host_api <= host_bridge,
//        and host_api == host_bridge for a bridge of 5 or more;
//   8.   size 1 to 8 MiB, sha256 as 64 hex digits of either case, notes of
//        at most 2,000 bytes;
//   9.   the feed address (check_publisher_address);
//   10.  the package url resolved against the feed address, then checked
//        by the same rules;
//   11.  the package on the feed's origin.
[[nodiscard]] Result<InterfaceManifest> verify_interface_manifest(const SignedEnvelope& envelope,
                                                                  const Trust& trust, std::string_view module_id,
                                                                  std::uint32_t host_bridge);

// True for exactly 64 hexadecimal digits of either case: the form of a
// manifest's sha256 and of a page digest asked for.
bool is_hex_digest(std::string_view text);

// "MAJOR.MINOR.PATCH": exactly three parts, each 1 to 6 decimal digits
// without a leading zero ("0" itself is fine). Versions order as number
// triples (ReleaseVersion's comparison).
[[nodiscard]] Result<ReleaseVersion> parse_release_version(std::string_view text);

// `address` as an absolute URL that is https, or http on 127.0.0.1 or [::1]
// only (the name localhost does not count), with a host and without user
// name, password, query (a lone "?" counts) or fragment. The answer
// serialises to the parser's normalised text.
[[nodiscard]] Result<Url> check_publisher_address(std::string_view address);

}  // namespace tesmora::workspace::ui_modules
