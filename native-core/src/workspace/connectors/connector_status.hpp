// The report of one connector's present state that every connector action
// answers with. Reads "state.json" once and asks the running connector at
// most one question; changes nothing. Any worker thread.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Connector;
struct ConnectorState;

// The 23-member report (keys in byte order). A GET "health" is sent only
// when the state says installed, the launcher is supported and the active
// release verifies. Error: only a state that cannot be loaded
// ("connector_state", io_error).
[[nodiscard]] Result<nlohmann::json> connector_status(const std::shared_ptr<Connector>& connector);

// The older, separately installed program is present (its folder exists,
// a link to a folder counts) and this connector, which replaces it, is not
// installed. False for connectors without an older program and on any fault.
bool ostrel_program_found(const Connector& connector, const ConnectorState& state);

}  // namespace tesmora::workspace
