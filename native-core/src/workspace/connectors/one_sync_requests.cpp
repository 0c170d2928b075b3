/*
 * Passes a connector request on to its handler, and puts the requests that could leave both sync
 * connectors with a key behind a check of the other one. Both entry points wrap the handler call
 * in a lambda, so the guarded and the unguarded path run the same code. The lambdas capture by
 * reference, which works because they run before the entry point returns.
 */
#include "workspace/connectors/one_sync_requests.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Runs `action` under the one-sync lock once the other sync connector was
// found not to hold a key; a refusal releases the lock at once.
template <class Action>
Result<nlohmann::json> with_one_sync_check(Workspace& ws, const BuiltinConnector& other, const Error& refusal,
                                           Action&& action) {
  // Held until `action` has returned: without that, two guarded requests could each find the other
  // side free and both go ahead.
  std::unique_lock lock(ws.one_sync_lock());
  // A connector that can't be looked up keeps this NoKey, while one whose state request fails is
  // classified from a null reply.
  OtherSyncState state = OtherSyncState::NoKey;
  if (auto other_connector = ws.connector(other.id)) {
    auto reply = handle_vexo_connector_request(std::nullopt, "state", *other_connector);
    state = classify_other_sync_state(other, reply ? &*reply : nullptr);
  }
  if (auto refused = one_sync_connector_error(state, other, refusal)) return fail(std::move(*refused));
  return action();
}

}  // namespace

Result<nlohmann::json> connector_path_request(Workspace& ws, std::string_view rest, const RequestData& data) {
  // Only the first slash splits: "x/install" gives id "x" and action "install", "x/a/b" gives
  // action "a/b".
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(unknown_connector_action_error());
  const auto id = rest.substr(0, slash);
  const auto action = rest.substr(slash + 1);
  auto connector = ws.connector(id);
  if (!connector) return fail(connector.error());
  const nlohmann::json payload = data_or_null(data);
  auto run = [&] { return handle_connector_request(*connector, action, payload, ws.data_dir()); };

  const auto* other = other_sync_connector(id);
  const bool without_saved_setup = member_is_true(payload, "without_saved_setup");
  // An install that leaves the saved setup out, or has none to bring back, runs without the lock.
  if (action == "install" && other && !without_saved_setup && has_saved_setup(**connector)) {
    return with_one_sync_check(ws, *other, one_sync_install_refusal(id), run);
  }
  return run();
}

Result<nlohmann::json> builtin_connector_path_request(Workspace& ws, const BuiltinConnector& entry,
                                                      std::string_view action, const RequestData& data) {
  auto connector = ws.connector(entry.id);
  if (!connector) return fail(connector.error());
  auto run = [&] { return handle_vexo_connector_request(data, action, *connector); };
  if (action == "act" && data) {
    // Read in place: an action's data may be large (2,000 client names).
    if (auto conflict = sync_connector_conflict(entry.id, json_str(*data, "action"))) {
      return with_one_sync_check(ws, *conflict->other, one_sync_act_refusal(*conflict), run);
    }
  }
  return run();
}

}  // namespace tesmora::workspace
