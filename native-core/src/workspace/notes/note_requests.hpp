// The request paths of the personal workspace that work on spaces and notes.
// The dispatcher has matched the path and the presence of data; each answer
// is the JSON value for the page or the workspace `Error`.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// "notes" without data: the notes of `request_space` ("all": every space;
// any other space must exist), searched with the query value `q` (empty
// when absent), archived ones included only when the query value
// `archived` is exactly "1". Answers an array of notes in value form.
// Errors: `invalid_space`, and those of list_notes.
[[nodiscard]] Result<nlohmann::json> handle_notes_list(WorkspaceStore& store, std::string_view request_space,
                                                       std::string_view q, std::string_view archived);

// The compact text of handle_notes_list's answer (json::to_compact_json),
// each note written as its row is read, without building the value.
// Errors: those of handle_notes_list.
[[nodiscard]] Result<std::string> notes_list_text(WorkspaceStore& store, std::string_view request_space,
                                                  std::string_view q, std::string_view archived);

// "notes" with data: save_note_request with the note the whole data
// describes (read_note_input); answers the saved note in value form. Errors: those of save_note_request.
[[nodiscard]] Result<nlohmann::json> handle_notes_save(WorkspaceStore& store, const nlohmann::json& data);

// "spaces" with data: create_space with the data's "name" (a text, else
// empty); answers the new {id, name}. Errors: those of create_space.
[[nodiscard]] Result<nlohmann::json> handle_spaces_create(WorkspaceStore& store, const nlohmann::json& data);

}  // namespace tesmora::workspace
