// What a connector folder keeps beside its saved state, and the clean-up of
// what an interrupted operation left there.
//
//   "highest.json"     {"highest": "<version>"}: the highest release version
//                      that ever started successfully from this folder (a
//                      release only staged, rolled back or whose first
//                      start failed does not count). Unlike the state it
//                      survives removal, so a later install never takes a
//                      release older than one that already ran here: an
//                      old signed release, replayed by whoever can answer
//                      for the feed, would bring back faults the newer one
//                      fixed.
//   "installing.json"  the signed envelope of a first install in progress:
//                      written before the release's start-up entry is
//                      turned on, removed once the state names the release
//                      or the install gave up.
//
// Synchronous; the callers hold the handle's operation_lock and its writer
// lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/connectors/connector_launcher.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

class Connector;
struct ConnectorState;

// The recorded highest version; empty when there is none or it does not
// read as a release version.
std::string recorded_highest_version(const Connector& connector);

// Raises the recorded highest version to `version` (a release version that
// has just started successfully); a lower or equal one leaves the record
// alone. Error: io_error.
[[nodiscard]] Result<void> record_highest_version(const Connector& connector, std::string_view version);

// newer_version_ran_error, naming the recorded version, when `version` is
// below the recorded highest version.
[[nodiscard]] Result<void> refuse_older_release(const Connector& connector, std::string_view version);

// Writes and removes "installing.json". Error: io_error.
[[nodiscard]] Result<void> note_first_install(const Connector& connector, const SignedEnvelope& envelope);
void clear_first_install(const Connector& connector);

// The clean-up at the start of an install, a removal and an update check
// (so also of the automatic-update pass that runs when the program
// starts), `state` being the connector's loaded state:
//   1. every regular file ending in ".tmp" (the temporaries of interrupted
//      saves) and every "staging-*" folder of the connector folder is
//      removed; when `state` is installed, so is "installing.json";
//   2. when `state` is not installed: every process of the connector is
//      ended (nothing is adopted, as no saved state says which release
//      should run or with what permissions); when "installing.json" names a
//      release that verifies and whose version folder passes its check,
//      its "--startup-entry" "off" step runs; "installing.json" and every
//      version folder are removed.
// Returns the processes ended in step 2. Faults are ignored: the next
// action tries again.
ConnectorProcessesEnded tidy_connector(const std::shared_ptr<Connector>& connector, const ConnectorState& state);

}  // namespace tesmora::workspace
