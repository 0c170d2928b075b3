/*
 * Checks a module's trusted feed for a newer release and stages it. check_interface_release
 * fetches the feed and then the package through download_interface_file, and verifies the envelope
 * in between, so the package's address, size and digest are taken from signed data. The caller's
 * state is written only after the package file is stored, so a failure on the way leaves it
 * untouched.
 */
#include "workspace/ui_modules/release_download.hpp"

#include <algorithm>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "http/bounded_get.hpp"
#include "platform/atomic_file.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/manifest_rules.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

// The version a first release must exceed: the built-in interfaces of the
// POHODA and Tavrimeno modules are 1.0.0, a provider's module has none.
std::string_view baseline_for(std::uint32_t host_bridge) { return host_bridge <= 4 ? "1.0.0" : "0.0.0"; }

}  // namespace

Result<std::string> download_interface_file(const InterfaceModule& module, const Url& address,
                                            std::uint64_t limit) {
  auto body = http::bounded_get(module.client(), address.href(), limit);
  if (body) return std::move(*body);
  switch (body.error()) {
    case http::BoundedGetFailure::no_answer:
      return fail(interface_error(messages::kPublisherUnavailable));
    case http::BoundedGetFailure::refused_answer:
      return fail(interface_error(messages::kAnswerNotBounded));
    case http::BoundedGetFailure::too_large:
      return fail(interface_error(messages::kDownloadTooLarge));
    // Leaves the switch for the shared return below; without a default case, the compiler can
    // point out a failure value added later.
    case http::BoundedGetFailure::broken_body:
      break;
  }
  return fail(interface_error(messages::kDownloadStopped));
}

Result<void> check_interface_release(const InterfaceModule& module, InterfaceModuleState& state) {
  if (!state.trust) return fail(interface_error(messages::kNoTrust));
  auto feed = check_publisher_address(state.trust->feed_url);
  if (!feed) return fail(std::move(feed.error()));

  auto feed_body = download_interface_file(module, *feed, kMaxFeedBytes);
  if (!feed_body) return fail(std::move(feed_body.error()));
  auto envelope = read_interface_envelope(*feed_body);
  if (!envelope) return fail(interface_error(messages::kNotSignedManifest));
  auto manifest = verify_interface_manifest(*envelope, *state.trust, module.id(), module.host_bridge());
  if (!manifest) return fail(std::move(manifest.error()));

  // With nothing staged yet, a module on bridge 4 is measured against 1.0.0, so an offered 1.0.0
  // is passed over and 1.0.1 is taken.
  auto baseline =
      parse_release_version(state.highest.empty() ? baseline_for(module.host_bridge()) : std::string_view(state.highest));
  if (!baseline) return fail(std::move(baseline.error()));
  auto offered = parse_release_version(manifest->version);
  if (!offered) return fail(std::move(offered.error()));
  if (!(*offered > *baseline)) return {};
  // A blocked digest ends as success without a download, and highest stays where it was.
  if (std::find(state.blocked.begin(), state.blocked.end(), manifest->sha256) != state.blocked.end()) return {};

  auto package_address = parse_url(manifest->url, *feed);
  if (!package_address) return fail(interface_error(messages::kPackageAddressInvalid));
  // The signed size is the download limit, which stops a longer body early; a shorter one is
  // caught by the size comparison below.
  auto package = download_interface_file(module, *package_address, manifest->size);
  if (!package) return fail(std::move(package.error()));
  // A lowercase digest is compared with the manifest's text as written, so a
  // manifest with capital digits never matches.
  if (package->size() != manifest->size || sha256_hex(*package) != manifest->sha256 || !is_valid_utf8(*package)) {
    return fail(interface_error(messages::kIntegrityFailed));
  }
  // The file is stored before staged refers to it, so a failed write cannot leave the state
  // pointing at a missing package.
  if (auto written = replace_file_atomically(module.folder() / (manifest->sha256 + ".html"), *package); !written) {
    return written;
  }
  state.staged = std::move(*envelope);
  state.highest = std::move(manifest->version);
  return {};
}

}  // namespace tesmora::workspace::ui_modules
