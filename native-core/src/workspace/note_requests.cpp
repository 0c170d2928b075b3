/*
 * Answers the requests that list notes, save a note and create a space by calling the workspace
 * functions and turning their results into JSON. An error from one of those calls is passed on and
 * no answer is returned.
 */
#include "workspace/note_requests.hpp"

#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "workspace/note_json.hpp"
#include "workspace/notes.hpp"
#include "workspace/spaces.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> handle_notes_list(WorkspaceStore& store, std::string_view request_space,
                                         std::string_view q, std::string_view archived) {
  std::optional<std::string_view> space;
  // "all" leaves the optional empty, which means no space filter; any other name must pass
  // require_space, so an unknown space is an error and not an empty list.
  if (request_space != "all") {
    if (auto found = require_space(store, request_space); !found) return fail(found.error());
    space = request_space;
  }
  auto notes = list_notes(store, space, q, archived == "1");
  if (!notes) return fail(notes.error());
  auto answer = nlohmann::json::array();
  for (const auto& note : *notes) answer.push_back(note_to_value(note));
  return answer;
}

Result<nlohmann::json> handle_notes_save(WorkspaceStore& store, const nlohmann::json& data) {
  auto saved = save_note_request(store, data);
  if (!saved) return fail(saved.error());
  return note_to_value(*saved);
}

Result<nlohmann::json> handle_spaces_create(WorkspaceStore& store, const nlohmann::json& data) {
  return create_space(store, json_str(data, "name"));
}

}  // namespace tesmora::workspace
