// The Plane read: the projects of the connection's workspace, and the tasks
// (Plane's issues) of one project, a page of 20 at a time, each task's state
// shown by name. GETs only, with the API key in X-API-Key. The workspace
// slug is checked before anything else, and for tasks the states are read
// before the tasks, so a failed states request never asks for tasks.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/assistant/extensions/extension_errors.hpp"
#include "workspace/assistant/extensions/service_reads.hpp"
#include "workspace/assistant/extensions/service_request.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"
#include "workspace/assistant/space_services.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

using StateNames = std::map<std::string, std::string, std::less<>>;

constexpr std::size_t kMaxCursorBytes = 500;
// The members kept of each project or task.
const std::vector<std::string_view> kPlaneKeptMembers = {
    "id",    "identifier",   "sequence_id",          "name",      "priority",
    "state", "state_detail", "description_stripped", "updated_at"};

// State id to name, from every item of a states reply; a later item with
// the same id wins.
StateNames state_names(const nlohmann::json& reply) {
  StateNames names;
  for (const nlohmann::json& item : response_items(reply)) {
    names.insert_or_assign(std::string(json_str(item, "id")), std::string(json_str(item, "name")));
  }
  return names;
}

nlohmann::json page_of(const nlohmann::json& reply) {
  const nlohmann::json more = member_or_null(reply, "next_page_results");
  return {{"has_more", more.is_boolean() && more.get<bool>()},
          {"next_cursor", member_or_null(reply, "next_cursor")},
          {"page_size", 20}};
}

}  // namespace

Result<ServiceReadResult> read_plane(ServiceClient client, const nlohmann::json& connection,
                                     std::string_view credential, std::string_view resource,
                                     const nlohmann::json& data) {
  auto workspace = check_selection_id(json_str(connection, "workspace"), "workspace");
  if (!workspace) return fail(workspace.error());
  const std::string projects = "api/v1/workspaces/" + *workspace + "/projects/";

  std::string path;
  StateNames names;
  if (resource == "projects") {
    path = projects;
  } else if (resource == "issues") {
    auto project = check_selection_id(json_str(data, "project_id"), "project");
    if (!project) return fail(project.error());
    auto states = service_get(client, connection, "plane", credential, projects + *project + "/states/");
    if (!states) return fail(states.error());
    names = state_names(*states);
    path = projects + *project + "/issues/";
  } else {
    return fail(plane_resource_unknown());
  }

  const std::string_view cursor = json_str(data, "cursor");
  if (cursor.size() > kMaxCursorBytes || has_control_character(cursor)) {
    return fail(invalid_page_cursor());
  }
  QueryPairs query = {{"per_page", "20"}};
  if (!cursor.empty()) query.emplace_back("cursor", std::string(cursor));
  auto reply = service_get(client, connection, "plane", credential, path, query);
  if (!reply) return fail(reply.error());

  ServiceReadResult result;
  result.pagination.get() = page_of(*reply);
  const nlohmann::json relabelled =
      relabel_task_states(nlohmann::json(pick_item_fields(*reply, kPlaneKeptMembers)), names);
  result.rows.assign(relabelled.begin(), relabelled.end());
  return result;
}

}  // namespace tesmora::workspace::assistant::extensions
