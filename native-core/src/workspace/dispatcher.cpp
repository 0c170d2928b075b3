// Dispatch runs these steps in order; the first that claims the path decides:
//   1. gate: a room workspace whose Vexo was removed answers app_not_installed;
//   2. raw stage: the path as received, byte for byte (a query or a leading
//      "/" defeats the exact rows);
//   3. normalised stage: the path resolved as a URL, then matched by prefix
//      and finally against the exact short paths.
#include "workspace/dispatcher.hpp"

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/form.hpp"
#include "core/url.hpp"
#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "workspace/activity_sync/activity_sync.hpp"
#include "workspace/assistant/assistant_requests.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/one_sync_requests.hpp"
#include "workspace/connectors/vexo/vexo_requests.hpp"
#include "workspace/notes/note_requests.hpp"
#include "workspace/personal/personal_requests.hpp"
#include "workspace/phone/device_requests.hpp"
#include "workspace/pohoda_room_binding.hpp"
#include "workspace/room_state/room_requests.hpp"
#include "workspace/rooms/room_storage.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/store/preferences_request.hpp"
#include "workspace/tavrimeno_room/tavrimeno_actions.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/views/room_view_requests.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_errors.hpp"

namespace tesmora::workspace {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Runs a request for a POHODA module: the inner path and data must pass the route check before
// they are dispatched as a request of their own, and a successful reply is filtered by that same
// inner path. Errors go back unfiltered.
Result<nlohmann::json> pohoda_bridge(const std::shared_ptr<Workspace>& ws, const nlohmann::json& data) {
  const std::string inner_path(json_str(data, "path"));
  RequestData inner_data;
  if (data.is_object()) {
    // A missing or null "data" leaves inner_data empty, so the nested dispatch sees a request
    // without data, which is not the same to it as an empty object.
    if (const auto it = data.find("data"); it != data.end() && !it->is_null()) inner_data = *it;
  }
  if (auto allowed = check_pohoda_module_route(inner_path, inner_data); !allowed) {
    return fail(allowed.error());
  }
  auto reply = workspace_dispatch(ws, inner_path, inner_data);
  if (!reply) return reply;
  return filter_pohoda_module_reply(inner_path, std::move(*reply));
}

// Steps 1 and 2. Empty when no raw row claims the path.
std::optional<Result<nlohmann::json>> raw_stage(const std::shared_ptr<Workspace>& ws, std::string_view path,
                                                const RequestData& data) {
  if (starts_with(path, "provider-store/")) return handle_provider_store_request(ws, path, data);
  if (path == "settings/get" || path == "settings/set") {
    // Claimed and refused here outside the main workspace, so the path does not fall through to a
    // later stage.
    if (!ws->is_main()) {
      return fail(settings_unavailable_here());
    }
    return preferences_request(*ws, path == "settings/set", data);
  }
  // The 11 characters cut off are "connectors/".
  if (starts_with(path, "connectors/")) return connector_path_request(*ws, path.substr(11), data);
  // A first segment that names no built-in connector is not an error; the path goes on to the rows
  // below.
  if (const auto slash = path.find('/'); slash != std::string_view::npos) {
    if (const auto* entry = builtin_connector(path.substr(0, slash))) {
      return builtin_connector_path_request(*ws, *entry, path.substr(slash + 1), data);
    }
  }
  if (path == "modules/tavrimeno/bridge") {
    auto inner = handle_provider_window_request(*ws, data_or_null(data));
    if (!inner) return fail(inner.error());
    // Must come before the nested dispatch: without it a forwarded path could name a bridge again
    // and recurse.
    if (auto nested = check_bridge_forward(inner->path); !nested) return fail(std::move(nested.error()));
    return workspace_dispatch(ws, inner->path, inner->data);
  }
  if (path == "vexos/window/open") {
    auto room = find_vexo_room(*ws, json_str(data_or_null(data), "room_id"));
    if (!room) return fail(room.error());
    return nlohmann::json{{"open_room", member_or_null(*room, "id")}};
  }
  if (path == "room/storage/get" || path == "room/storage/set") {
    return provider_room_setting(*ws, path, data_or_null(data));
  }
  // The exact bridge row above has to stay ahead of this prefix, which would otherwise take it as
  // a module action. The same holds for "vexos/window/open" and the "vexos/" prefix below.
  if (starts_with(path, "modules/tavrimeno/")) {
    return run_interface_module_action(ws->tavrimeno_module(), path, data_or_null(data));
  }
  if (starts_with(path, "vexos/")) return handle_vexo_request(ws, path, data, pohoda_room_binding());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> request_space(const nlohmann::json& data, const std::map<std::string, std::string>& query) {
  if (data.is_object()) {
    // A "space_id" that is not text, such as a number, is passed over and the query decides; an
    // empty text still counts as given.
    if (const auto it = data.find("space_id"); it != data.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  if (const auto it = query.find("space"); it != query.end()) return it->second;
  return std::nullopt;
}

namespace {

// What a request without data carries as its data.
const nlohmann::json& empty_request_data() {
  // Static, so the returned reference stays valid after the call; C++ guards its first
  // construction against concurrent callers.
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

Result<Url> request_url(std::string_view path) {
  // The fixed host only turns the path into an absolute URL that can be parsed. A path that begins
  // with "/" yields a double slash here, which path_without_leading_slashes strips.
  auto url = parse_url("http://localhost/" + std::string(path));
  if (!url) return fail(invalid_request_path());
  return url;
}

std::string path_without_leading_slashes(const Url& url) {
  const std::string pathname = url.pathname();
  std::string_view p = pathname;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // Copied because p only views pathname, which ends with this function.
  return std::string(p);
}

}  // namespace

Result<std::string> normalised_request_text(std::string_view path) {
  auto url = request_url(path);
  if (!url) return fail(url.error());
  std::string text = path_without_leading_slashes(*url);
  // The query is put back undecoded, so the text can be parsed again with the same result:
  // "/a/../room/x?q=1%202" becomes "room/x?q=1%202".
  if (url->query) text += "?" + *url->query;
  return text;
}

// Compares the resolved path, so "modules/x/../pohoda/bridge" is refused just like
// "modules/pohoda/bridge".
Result<void> check_bridge_forward(std::string_view forwarded) {
  auto text = normalised_request_text(forwarded);
  if (!text) return fail(text.error());
  // Without a "?" find gives npos, and substr then keeps the whole text.
  const std::string_view without_query = std::string_view(*text).substr(0, text->find('?'));
  for (std::string_view bridge : {"provider-store/bridge", "modules/pohoda/bridge", "modules/tavrimeno/bridge"}) {
    if (without_query == bridge) return fail(vexo_capability_error());
  }
  return {};
}

Result<NormalisedPath> normalise_request_path(std::string_view path) {
  auto url = request_url(path);
  if (!url) return fail(url.error());
  NormalisedPath out;
  out.path = path_without_leading_slashes(*url);
  if (url->query) {
    // Assigning through the index lets a later value replace an earlier one, where emplace would
    // keep the first: "space=a&space=b" gives "b".
    for (auto& [name, value] : parse_form_urlencoded(*url->query)) out.query[name] = std::move(value);
  }
  return out;
}

Result<nlohmann::json> workspace_dispatch(const std::shared_ptr<Workspace>& ws, std::string_view path,
                                          const RequestData& data) {
  // Applies to forwarded requests too, since the bridges come back through this function.
  if (!ws->provider_available()) {
    return fail(workspace_vexo_removed());
  }
  // A claimed request ends here even when its result is an error; only an empty optional moves on
  // to the normalised stage.
  if (auto claimed = raw_stage(ws, path, data)) return std::move(*claimed);

  auto normalised = normalise_request_path(path);
  if (!normalised) return fail(normalised.error());
  // The flag no_data is kept beside the substituted empty object because the short-path test below
  // depends on whether data was sent.
  NormalisedRequest request{std::move(normalised->path), std::move(normalised->query),
                            data ? *data : empty_request_data(), !data.has_value(), ""};
  // Filled in afterwards because it is worked out from the data and query that request now owns.
  request.space = request_space(request.data, request.query).value_or("personal");
  const std::string_view p = request.path;

  if (p == "modules/pohoda/bridge") return pohoda_bridge(ws, request.data);
  if (starts_with(p, "modules/pohoda/")) {
    return run_interface_module_action(ws->pohoda_module(), p, request.data);
  }
  if (starts_with(p, "pohoda/mobile/")) return handle_pohoda_mobile_request(ws, request);
  if (starts_with(p, "tavrimeno/")) {
    if (ws->mark_activity_started()) spawn_activity_sync_loop(ws);
    // Stays locked until the handler returns, so the connection handed to it is guarded for the
    // whole action; another action of this group waits here meanwhile.
    std::unique_lock lock(ws->connection_lock());
    return handle_tavrimeno_action(ws, ws->data_dir(), request.path, ws->connection_locked(lock), request.data);
  }
  // Tested before "room/", which also matches these paths.
  if (starts_with(p, "room/view/")) return handle_room_view_action(ws, request);
  if (starts_with(p, "room/")) return handle_room_action(ws, request);
  if (starts_with(p, "assistant/")) return handle_assistant_request(ws, request);
  if (is_short_path(p, !request.no_data)) return handle_short_path(ws, request);
  return fail(invalid_action());
}

namespace {

// The query value `name`, empty when absent.
std::string_view query_value(const NormalisedPath& request, const std::string& name) {
  const auto found = request.query.find(name);
  // The view points into the request's own map, so the request must outlive it. A name with an
  // empty value looks the same as an absent one.
  return found == request.query.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

Result<std::string> workspace_dispatch_text(const std::shared_ptr<Workspace>& ws, std::string_view path,
                                            const RequestData& data) {
  // Every raw-stage row holds a "/", so a path without one passes to the
  // normalised stage, where "notes" without data is the notes list, with the
  // space the dispatcher takes for it: the query value "space", else
  // "personal". Any other path takes the general way.
  if (!data && path.find('/') == std::string_view::npos && ws->provider_available()) {
    // The shortcut bypasses workspace_dispatch, which is why the condition above repeats its gate.
    // If normalising fails or the path is not "notes", nothing is answered here and the general
    // way below repeats the work and reports any error.
    auto normalised = normalise_request_path(path);
    if (normalised && normalised->path == "notes") {
      const auto space = request_space(empty_request_data(), normalised->query).value_or("personal");
      // For "notes?space=work&q=tax" this lists space "work" with the search "tax" and an empty
      // "archived" value.
      return notes_list_text(ws->store(), space, query_value(*normalised, "q"), query_value(*normalised, "archived"));
    }
  }
  auto reply = workspace_dispatch(ws, path, data);
  if (!reply) return fail(reply.error());
  return tesmora::json::to_compact_json(*reply);
}

}  // namespace tesmora::workspace
