// The two passes that look after an installed connector without anyone
// asking: the health pass, which restarts a connector that stopped
// answering with growing pauses and gives up after five restarts, and the
// automatic-update pass, which runs the update check. The workspace's
// periodic tasks call them for every registered connector (the health pass
// every 30 s, the update pass every 600 s); the connector page's retry
// action runs one health pass at once.
//
// What the passes remember lives in the saved state (connector_state.hpp),
// reloaded at the start of every pass:
//   "failures" 0      clear: nothing restarted since it was last found stable;
//   "failures" 1-4    recovering: restarted that often; the next restart
//                     waits until "retry_at" (Unix seconds);
//   "failures" >= 5   unstable: never restarted again by a pass; the notice
//                     "connector_unstable" is set once (not over
//                     "connector_update_failed").
//
// Both passes block the calling thread for as long as their work takes (a
// restart, a download, an update) and may run for different connectors at
// once. Neither fails: every error met is dropped, and the next pass tries
// again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/time_text.hpp"

namespace tesmora::workspace {

class Connector;

// A healthy pass more than this many seconds after "retry_at" clears a
// recovering connector's "failures".
inline constexpr std::uint64_t kStableAfterSeconds = 600;
// "failures" at which the connector counts as unstable.
inline constexpr std::uint32_t kUnstableFailures = 5;

// The health pass. Does nothing when the launcher is not supported, when the
// handle's operation_lock is taken (only tried, never waited for), when the
// state does not load, when stop_connector_for_update answers true (the
// connector needs review), when not installed, or without a verified active
// release. Otherwise it sends "health" to the active release (the session
// read afresh) and:
//   - healthy: "failures" 1-4 and now > "retry_at" + 600 sets "failures" to
//     0 and saves "stable"; anything else stays;
//   - not healthy with "failures" >= 5: ends every process of the connector
//     (end_connector_processes), then sets the notice "connector_unstable"
//     (unstable_message) and saves "unstable", unless the notice is already
//     that one or "connector_update_failed";
//   - not healthy otherwise, from "retry_at" on: under the writer lock (its
//     error ends the pass), "failures" n + 1, "retry_at" now + 30 s x
//     2^min(n + 1, 6), a start of the active release whose outcome goes to
//     "last_error"/"last_error_code" (both empty on success), saved
//     "restart"; when that start failed and "failures" is now 5 or more
//     (the last restart), every process of the connector is ended first.
// `unix_clock` gives now in Unix seconds; the shipped callers keep unix_now.
void supervise_connector(const std::shared_ptr<Connector>& connector,
                         const std::function<std::uint64_t()>& unix_clock = unix_now);

// The automatic-update pass. Does nothing when the launcher is not
// supported. Waits for the handle's operation_lock, loads the state and
// leaves an installed connector that needs review
// (stop_connector_for_update stops it then), lets the lock go, and runs
// check_connector_update without force, dropping its result: the check
// records its own outcome in the state. For a connector that is not
// installed the check only tidies its folder (tidy_connector), so the
// first pass after the program starts ends a release that a crashed first
// install left running.
void auto_update_connector(const std::shared_ptr<Connector>& connector);

}  // namespace tesmora::workspace
