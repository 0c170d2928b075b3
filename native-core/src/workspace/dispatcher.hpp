// The single entry of the workspace's request API. A request is a path (it
// may carry a query after "?") and optional JSON data; the dispatcher checks
// that the workspace may still be used, matches the path against a fixed
// table in a fixed order and returns the owning handler's reply or error.
//
// Any worker thread may call it; handlers that wait (network, locks, child
// processes) keep the call blocked. Errors are returned as values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// The reply of the handler that owns `path`. Errors of the dispatcher itself:
// `app_not_installed`, `settings_unavailable`, `connector_state`,
// `one_sync_connector*`, `invalid_key`, `invalid_setting`, `too_large`,
// `store_locked`, `invalid_path`, `invalid_action`; every other error is the
// handler's own.
[[nodiscard]] Result<nlohmann::json> workspace_dispatch(const std::shared_ptr<Workspace>& workspace,
                                                        std::string_view path, const RequestData& data);

// The reply of workspace_dispatch as compact JSON text, byte for byte
// json::to_compact_json of that reply, with the same errors. A notes list
// (the path "notes" without data) is written as its rows are read, so a
// search matching thousands of notes builds no value first.
[[nodiscard]] Result<std::string> workspace_dispatch_text(const std::shared_ptr<Workspace>& workspace,
                                                          std::string_view path, const RequestData& data);

struct NormalisedPath {
  std::string path;                          // every leading "/" removed
  std::map<std::string, std::string> query;  // form-decoded; last value of a repeated name
};

// "http://localhost/" + `path` parsed as a URL ("." and ".." resolved, the
// fragment dropped, characters outside the path set percent-encoded), then
// its path without leading "/" and its query. Every check that must see the
// path the dispatcher acts on uses this. Error: `invalid_path`.
[[nodiscard]] Result<NormalisedPath> normalise_request_path(std::string_view path);

// The path as normalise_request_path sees it, written back as a request
// path: the normalised path, then "?" and the query as parsed when it has
// one. Dispatching this text reaches the handler that `path` reaches, with
// the same path and query; a check of this text sees what will run.
// Error: `invalid_path`.
[[nodiscard]] Result<std::string> normalised_request_text(std::string_view path);

// Passes unless the request a bridge forwards is itself a bridge request
// (its path resolved, without its query), so nesting stays one level deep.
// Error: `module_capability`, or the path's own error when it does not
// resolve.
[[nodiscard]] Result<void> check_bridge_forward(std::string_view forwarded);

// The data member "space_id" when it is a string, else the query value
// "space", else none.
std::optional<std::string> request_space(const nlohmann::json& data,
                                         const std::map<std::string, std::string>& query);

}  // namespace tesmora::workspace
