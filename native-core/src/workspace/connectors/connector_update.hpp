// Installing, updating and rolling back a connector's releases.
//
// A connector folder holds one version folder per prepared release, named by
// the "version" of its verified manifest (1.4.2 for version 1.4.2), and at
// most transiently "staging-<16 hex digits>" folders in which a downloaded
// package is unpacked and checked before it is moved into place. The saved
// state (connector_state.hpp) names the releases in use: "active" runs,
// "previous" was active before the last successful update, "staged" is
// ready and waits to be applied; "highest" is the highest version accepted
// so far and "blocked" the versions that failed to start after an update.
//
// Everything here blocks the calling thread (a worker): downloads, the
// program's steps, the drain of a running program and starts. No function
// throws; errors are values.
//
// Locks: check_connector_update takes the handle's operation_lock and then
// its writer lock itself. The other operations take no operation_lock; their
// callers hold what the comments below ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

class Connector;
struct ConnectorState;

// The name start of a folder a downloaded release is unpacked into.
inline constexpr std::string_view kStagingFolderPrefix = "staging-";
// "blocked" keeps at most this many versions, the oldest going first.
inline constexpr std::size_t kMaxBlockedVersions = 20;
// Drain limit of the stop that clears away a staged release that did not
// start, before the old release is started again.
inline constexpr std::uint64_t kRollbackDrainRounds = 5;

// Makes the version folder of the verified release `manifest` ready on disk;
// changes no saved state and starts nothing. In order, the first failure
// ending it:
//   1. check_min_host_version ("connector_needs_tesmora", or the
//      invalid-version "connector_not_genuine");
//   2. an entry at the version folder's name (links followed) is checked
//      with verify_installed_files: when it passes, success at once and
//      nothing is downloaded; otherwise it is removed (a link itself, never
//      its target), and io_error when that fails;
//   3. the listing's feed address, the package address, the download of at
//      most the manifest's "size" bytes and the package's length and digest
//      ("connector_policy", "connector_download_failed",
//      "connector_not_genuine");
//   4. a new staging folder "staging-<first 16 digits of random_id>" is
//      created 0700 and must not exist yet ("random_unavailable"; a folder
//      that cannot be made is the install_io_error of its fault);
//   5. the package is unpacked there and checked (its error; an exception
//      out of it is "connector_not_genuine" and the staging folder is left
//      for remove_unused_versions); on an error the staging folder is
//      removed;
//   6. the staging folder is renamed to the version folder without
//      replacing anything (install_io_error of the fault, the staging folder
//      removed).
// The caller holds the operation_lock and the writer lock.
[[nodiscard]] Result<void> install_connector_release(const std::shared_ptr<Connector>& connector,
                                                     const Listing& listing, const ConnectorManifest& manifest);

// The update check: reads the feed, prepares a newer release as "staged",
// and applies a staged release when `force` is set or "auto_update" is on.
//   Gates, which write nothing: "connector_windows_only",
//   "connector_unavailable", the writer lock's errors ("connector_state",
//   "connector_busy", io_error), load_connector_state's errors; success when
//   not installed; "connector_review" with older_install_message when
//   needs_review.
//   tidy_connector runs once the state is loaded, before the last two gates.
//   Past the gates: "last_checked" is set to now; the feed's release is
//   prepared and staged when its version is higher than "highest" (empty
//   counts as 0.0.0) and not in "blocked"; then apply_staged_release runs
//   when asked. The outcome goes into "last_error"/"last_error_code" (both
//   empty on success) and the state is saved with the receipt "checked" or
//   "check_failed", after which remove_unused_versions runs.
// Returns the outcome of the check, or the save's error in its place when
// the save fails (remove_unused_versions then does not run). Takes the
// operation_lock (waiting) and then the writer lock; releases both in
// reverse order before it returns.
[[nodiscard]] Result<void> check_connector_update(const std::shared_ptr<Connector>& connector, bool force);

// Switches from "active" to "staged" in `state` (changed in place; the
// caller saves it). Without a verified "staged" or "active": success,
// nothing done. Otherwise the handle's `updating` flag is set until it
// returns and:
//   - the running release is stopped with the handle's drain_rounds: its
//     error is returned; still busy: notice "connector_update_waiting",
//     "staged" kept, success;
//   - the staged release starts: "previous" = old "active", "active" = old
//     "staged", "staged" none, "failures" and "retry_at" 0, notice
//     "connector_updated", success;
//   - it does not: it is stopped (kRollbackDrainRounds, outcome dropped),
//     "staged" none, its version appended to "blocked" (kMaxBlockedVersions
//     kept), and the old release started again: notice
//     "connector_update_rolled_back", success (the start ends whatever of
//     the failed release still runs). When that fails too, every process
//     of the connector is ended, and when the new release's data_version
//     is higher: "--startup-entry" "off" of the
//     old release, "failures" 5, notice "connector_update_failed", and the
//     error "connector_update_failed"; otherwise the old start's error, no
//     notice.
// The caller holds the operation_lock and the writer lock.
[[nodiscard]] Result<void> apply_staged_release(const std::shared_ptr<Connector>& connector, ConnectorState& state);

// True when the installation needs the user's review (needs_review): the
// caller must then leave the connector alone. Before answering true it
// stops the running release and turns its start at sign-in off, under the
// writer lock, when there is a verified active release whose version folder
// exists and the writer lock can be had; all outcomes are dropped. False
// otherwise, with nothing done. Writes no state. The caller holds the
// operation_lock but not the writer lock.
bool stop_connector_for_update(const std::shared_ptr<Connector>& connector, const ConnectorState& state);

// Removes from the connector folder every folder (not a symbolic link)
// whose name starts with "staging-", and every folder whose name is a
// release version that no verified release of `state` ("active",
// "previous", "staged") names. Files, links and other names stay. Every
// failure is ignored. The caller holds the writer lock.
void remove_unused_versions(const Connector& connector, const ConnectorState& state);

}  // namespace tesmora::workspace
