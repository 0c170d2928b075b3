// Starting an installed release of a connector and stopping it in order.
// Callers hold the handle's operation_lock and its writer lock throughout.
// Both block the calling thread (the caller's worker) for their waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/connector_launcher.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

class Connector;

inline constexpr std::chrono::seconds kDrainPause{1};

// Starts release `version` (the folder Connector::path(version)) of
// `connector`, in this order, the first failure ending it:
//   1. verify_installed_files against `manifest` (its error; an exception
//      is "connector_changed"): nothing is run before this passes;
//   2. "--self-check" (60 s), then "--startup-entry" "on" (20 s): the step's
//      error;
//   3. end_connector_instances: no earlier instance (of any release) and
//      nothing left by one may run beside the new one; a step that runs
//      meanwhile (a status poll's "--session") is left alone;
//   4. the background instance is launched (the launch's error; an
//      exception is "connector_start_failed" / "The connector did not
//      start.");
//   5. up to start_polls times (40 shipped): wait the handle's poll interval, clear the session
//      read time (so a missing session is read afresh), GET "health"; a
//      "version" text equal byte for byte to the manifest's is success;
//      anything else is ignored;
//   6. "connector_start_failed" with did_not_start_message.
// A launched instance that never answers in time is left running; the
// caller ends it (end_connector_processes) when it gives the release up.
[[nodiscard]] Result<void> start_connector(const std::shared_ptr<Connector>& connector, std::string_view version,
                                           const ConnectorManifest& manifest);

// Drains and quits the running instance of release `version`. True: it does
// not run (it did not, or it ended after "quit"); false: it answered
// `drain_rounds` + 1 drain requests, 1 s apart, without being safe to stop,
// so the drain was withdrawn and it keeps running. In order:
//   1. read the session: its error; no instance: true, nothing sent;
//   2. POST "drain" {"data": {"enabled": true}} until "safe_to_stop" is the
//      JSON true or the request fails (both: go on to quit);
//   3. never safe: POST "drain" {"data": {"enabled": false}} (outcome
//      dropped), false;
//   4. POST "quit" {"data": {}} (outcome dropped);
//   5. up to quit_checks session reads (40 shipped), the poll interval apart: an error is
//      returned, no instance is true;
//   6. "connector_start_failed" with did_not_stop_message.
// Never kills the process; end_connector_processes does.
[[nodiscard]] Result<bool> stop_connector(const std::shared_ptr<Connector>& connector, std::string_view version,
                                          std::uint64_t drain_rounds);

}  // namespace tesmora::workspace

namespace tesmora::workspace {

// Ends every process of `connector` that still runs, through its launcher:
// with `after_quit` (the connector was just told to quit and said it did)
// first up to two poll intervals (at least 500 ms) for what is still ending
// by itself, then asked to end, killed after four poll intervals (2 s
// shipped). An exception out of the launcher counts as nothing found.
// Forgets the cached session when anything was found. Blocks.
ConnectorProcessesEnded end_connector_processes(const std::shared_ptr<Connector>& connector,
                                                bool after_quit = false);

// As end_connector_processes without `after_quit`, for the background
// instances of `connector` only (ConnectorLauncher::end_instances).
ConnectorProcessesEnded end_connector_instances(const std::shared_ptr<Connector>& connector);

}  // namespace tesmora::workspace
