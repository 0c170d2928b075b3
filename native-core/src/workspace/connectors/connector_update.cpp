// Install, update and rollback of connector releases.
//
// Order of the file operations of an update, and what an interruption at any
// point leaves behind:
//   1. the package is unpacked into a new "staging-*" folder and checked
//      there; only then is that folder renamed to the version's name, within
//      the connector folder, so a version folder exists only when complete
//      and checked. A crash before the rename leaves a staging folder, which
//      the next saved check removes;
//   2. the slots of the state are switched in memory only after the new
//      release answered its health request;
//   3. "state.json" is written once, at the end of the check. A crash after
//      the rename but before the save leaves a version folder that no slot
//      names: the next check finds the same release higher than "highest",
//      finds its folder intact, skips the download and stages it again. A
//      crash after the new start but before the save leaves the old release
//      in "active": the next applying check stops whatever runs and starts
//      the new release again;
//   4. version folders are removed only by remove_unused_versions, right
//      after a save of a state that no longer names them, and by the install
//      when a folder fails its check.
//
// Invariants of the release slots kept here:
//   - "highest" only grows; a version in "blocked" or not above "highest" is
//     never prepared again by a check;
//   - "staged" and "highest" change only after the release's folder passed
//     every check;
//   - "highest.json" (connector_leftovers.hpp), which outlives a removal, is
//     raised only once a release started: a staged or rolled-back release
//     never keeps a later install from the release that did run;
//   - "blocked" holds at most kMaxBlockedVersions versions, oldest first.
#include "platform/random.hpp"
#include "workspace/connectors/connector_update.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_leftovers.hpp"
#include "workspace/connectors/connector_messages.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/download.hpp"
#include "workspace/connectors/installed_files.hpp"
#include "workspace/connectors/package_check.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/package_unpack.hpp"
#include "workspace/connectors/release_feed.hpp"
#include "workspace/connectors/release_version.hpp"
#include "workspace/connectors/writer_lock.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStagingIdDigits = 16;
constexpr std::uint32_t kFailuresAfterFailedUpdate = 5;

// The releases' notices; versions are manifest versions, which hold digits,
// dots and "+" only.
std::string updated_message(std::string_view from, std::string_view to) {
  return "Connector updated " + std::string(from) + " \u2192 " + std::string(to) + ".";
}

std::string rolled_back_message(std::string_view failed, std::string_view kept) {
  return "Version " + std::string(failed) + " didn\u2019t start, so Tesmora went back to " + std::string(kept) + ".";
}

std::string update_failed_notice(std::string_view failed, std::string_view kept) {
  return "Version " + std::string(failed) + " didn\u2019t start after changing the saved data, so Tesmora can\u2019t go back to " +
         std::string(kept) + " by itself. The connector is stopped. Contact support.";
}

// verify_installed_files of an existing version folder; an exception out of
// it counts as a failed check, as a worker that ended without a result.
bool version_folder_intact(const fs::path& folder, const ConnectorManifest& manifest) {
  try {
    return verify_installed_files(folder, manifest).has_value();
  } catch (...) {
    return false;
  }
}

// Clears the handle's updating flag on every way out of the apply.
class UpdatingFlag {
 public:
  explicit UpdatingFlag(Connector& connector) : connector_(connector) { (void)connector_.exchange_updating(true); }
  ~UpdatingFlag() { (void)connector_.exchange_updating(false); }
  UpdatingFlag(const UpdatingFlag&) = delete;
  UpdatingFlag& operator=(const UpdatingFlag&) = delete;

 private:
  Connector& connector_;
};

// Step 9 of the check: the feed, the preparation of a newer release, and the
// apply when asked. Changes `state` in place; the caller records and saves.
Result<void> check_feed_and_apply(const std::shared_ptr<Connector>& connector, const Listing& listing,
                                  ConnectorState& state, bool force) {
  auto latest = fetch_latest_release(connector->download_client(), connector->entry().title, listing);
  if (!latest) return fail(latest.error());
  const auto highest = parse_release_version(state.highest.empty() ? std::string_view("0.0.0") : state.highest);
  if (!highest) return fail(highest.error());
  const auto offered = parse_release_version(latest->manifest.version);
  if (!offered) return fail(offered.error());
  const bool blocked = std::find(state.blocked.begin(), state.blocked.end(), latest->manifest.version) !=
                       state.blocked.end();
  if (*offered > *highest && !blocked) {
    if (auto prepared = install_connector_release(connector, listing, latest->manifest); !prepared) return prepared;
    state.staged = std::move(latest->envelope);
    state.highest = latest->manifest.version;
  }
  if (!force && !state.auto_update) return {};
  return apply_staged_release(connector, state);
}

}  // namespace

Result<void> install_connector_release(const std::shared_ptr<Connector>& connector, const Listing& listing,
                                       const ConnectorManifest& manifest) {
  if (auto host = check_min_host_version(manifest); !host) return host;
  // The name comes from a verified manifest, whose version is digits and
  // dots only, so it cannot leave the connector folder.
  const auto version_folder = connector->path(manifest.version);
  std::error_code ec;
  if (fs::exists(fs::status(version_folder, ec))) {
    if (version_folder_intact(version_folder, manifest)) return {};
    if (platform::remove_tree(version_folder)) return fail(io_error());
  }

  auto feed = validate_feed_url(listing.feed_url);
  if (!feed) return fail(feed.error());
  auto address = resolve_package_url(*feed, manifest);
  if (!address) return fail(address.error());
  auto bytes = download_connector_file(connector->download_client(), connector->entry().title, *address,
                                       manifest.size);
  if (!bytes) return fail(bytes.error());
  if (auto genuine = check_package_bytes(*bytes, manifest); !genuine) return genuine;

  auto id = random_id();
  if (!id) return fail(id.error());
  const auto staging = connector->path(std::string(kStagingFolderPrefix) + id->substr(0, kStagingIdDigits));
  // A fresh, private folder: an entry of that name that exists already (a
  // link planted there included) is refused rather than written into.
  if (const auto made = platform::create_new_folder(staging, 0700); made) return fail(install_io_error(made));
  Result<void> unpacked;
  try {
    unpacked = unpack_connector_release(staging, std::move(*bytes), manifest);
  } catch (...) {
    // Like a worker that ended without a result: what it left in the
    // staging folder is removed by the next saved check.
    return fail(not_genuine_error());
  }
  if (!unpacked) {
    (void)platform::remove_tree(staging);
    return unpacked;
  }
  // Never replaces an entry of the version's name that appeared meanwhile.
  if (!platform::rename_no_replace(staging, version_folder)) {
    const std::error_code fault(errno, std::generic_category());
    (void)platform::remove_tree(staging);
    return fail(install_io_error(fault));
  }
  (void)platform::sync_directory(connector->folder());
  return {};
}

Result<void> check_connector_update(const std::shared_ptr<Connector>& connector, bool force) {
  if (auto supported = require_supported(*connector); !supported) return supported;
  auto listing = connector_listing(*connector);
  if (!listing) return fail(listing.error());
  // Released in reverse order of taking: the writer lock first.
  std::lock_guard operation(connector->operation_lock());
  auto writer = lock_connector_writer(*connector);
  if (!writer) return fail(writer.error());
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());
  (void)tidy_connector(connector, *state);
  if (!state->installed) return {};
  if (needs_review(*connector, *state)) {
    return fail("connector_review", older_install_message(connector->entry()));
  }

  state->last_checked = unix_now();
  auto outcome = check_feed_and_apply(connector, *listing, *state, force);
  if (outcome) {
    state->last_error.clear();
    state->last_error_code.clear();
  } else {
    state->last_error = outcome.error().message;
    state->last_error_code = outcome.error().code;
  }
  if (auto saved = save_connector_state(*connector, *state, outcome ? "checked" : "check_failed"); !saved) {
    return saved;
  }
  remove_unused_versions(*connector, *state);
  return outcome;
}

Result<void> apply_staged_release(const std::shared_ptr<Connector>& connector, ConnectorState& state) {
  const auto staged = verified_release(*connector, state.staged);
  if (!staged) return {};
  const auto active = verified_release(*connector, state.active);
  if (!active) return {};
  const UpdatingFlag updating(*connector);
  const auto& entry = connector->entry();

  auto stopped = stop_connector(connector, active->version, connector->drain_rounds());
  if (!stopped) return fail(stopped.error());
  if (!*stopped) {
    state.set_notice("connector_update_waiting", waiting_for_connector_message(entry));
    return {};
  }

  if (start_connector(connector, staged->version, *staged)) {
    state.previous = std::move(state.active);
    state.active = std::move(state.staged);
    state.staged.reset();
    state.failures = 0;
    state.retry_at = 0;
    state.set_notice("connector_updated", updated_message(active->version, staged->version));
    // Only now has the release run here; a later install may not go below it.
    return record_highest_version(*connector, staged->version);
  }

  // Back to the old release. The new one may half run: stop it briefly.
  (void)stop_connector(connector, staged->version, kRollbackDrainRounds);
  state.staged.reset();
  state.blocked.push_back(staged->version);
  while (state.blocked.size() > kMaxBlockedVersions) state.blocked.erase(state.blocked.begin());

  auto restarted = start_connector(connector, active->version, *active);
  if (restarted) {
    state.set_notice("connector_update_rolled_back", rolled_back_message(staged->version, active->version));
    return {};
  }
  // Neither release runs as it should: nothing of either may keep running.
  (void)end_connector_processes(connector);
  if (staged->data_version > active->data_version) {
    // The new release may have changed the program's saved data past what
    // the old one reads: keep the old one from starting at sign-in.
    (void)run_connector_step(connector, active->version, {"--startup-entry", "off"}, kStartupEntryStepSeconds);
    state.failures = kFailuresAfterFailedUpdate;
    state.set_notice("connector_update_failed", update_failed_notice(staged->version, active->version));
    return fail(update_failed_error());
  }
  return fail(restarted.error());
}

bool stop_connector_for_update(const std::shared_ptr<Connector>& connector, const ConnectorState& state) {
  if (!needs_review(*connector, state)) return false;
  const auto active = verified_release(*connector, state.active);
  if (!active) return true;
  std::error_code ec;
  if (!fs::is_directory(fs::status(connector->path(active->version), ec))) return true;
  auto writer = lock_connector_writer(*connector);
  if (!writer) return true;
  (void)stop_connector(connector, active->version, connector->drain_rounds());
  (void)run_connector_step(connector, active->version, {"--startup-entry", "off"}, kStartupEntryStepSeconds);
  return true;
}

void remove_unused_versions(const Connector& connector, const ConnectorState& state) {
  std::set<std::string> keep;
  for (const auto* slot : {&state.active, &state.previous, &state.staged}) {
    if (auto manifest = verified_release(connector, *slot)) keep.insert(std::move(manifest->version));
  }
  // Listed first, removed after: the listing is not disturbed by removals.
  std::vector<fs::path> unused;
  std::error_code ec;
  fs::directory_iterator it(connector.folder(), ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const auto path = it->path();
    const auto name = path.filename().string();
    std::error_code type_ec;
    // symlink_status: a link is never a folder here, whatever it points to.
    if (!fs::is_directory(fs::symlink_status(path, type_ec)) || type_ec) continue;
    if (keep.contains(name)) continue;
    if (name.starts_with(kStagingFolderPrefix) || parse_release_version(name)) unused.push_back(path);
  }
  for (const auto& path : unused) (void)platform::remove_tree(path);
}

}  // namespace tesmora::workspace
