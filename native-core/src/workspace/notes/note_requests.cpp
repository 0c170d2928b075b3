/*
 * Answers the note and space requests on top of the workspace functions. Both list forms go
 * through for_each_answered_note, so the value and the text hold the same notes in the same order
 * and differ only in what their callback does with each one. A save first reads the request data
 * into a typed NoteInput.
 */
#include "workspace/notes/note_requests.hpp"

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/spaces.hpp"

namespace tesmora::workspace {

namespace {

// The notes a "notes" request without data answers, handed to `take` in the
// answer's order as their rows are read.
Result<void> for_each_answered_note(WorkspaceStore& store, std::string_view request_space, std::string_view q,
                                    std::string_view archived, const std::function<void(Note&&)>& take) {
  std::optional<std::string_view> space;
  // Without this check an unknown space would look like a space with no notes.
  if (request_space != "all") {
    if (auto found = require_space(store, request_space); !found) return fail(found.error());
    space = request_space;
  }
  return for_each_listed_note(store, space, q, archived == "1", take);
}

}  // namespace

Result<nlohmann::json> handle_notes_list(WorkspaceStore& store, std::string_view request_space,
                                         std::string_view q, std::string_view archived) {
  // Each note's value takes the texts of its row: no list of notes beside
  // the answer.
  nlohmann::json::array_t answer;
  // The callback runs while for_each_listed_note holds the store lock, so it should only build the
  // answer and not call back into the store.
  auto listed = for_each_answered_note(store, request_space, q, archived, [&answer](Note&& note) {
    answer.push_back(note_to_value(std::move(note)));
  });
  if (!listed) return fail(listed.error());
  return nlohmann::json(std::move(answer));
}

Result<std::string> notes_list_text(WorkspaceStore& store, std::string_view request_space, std::string_view q,
                                    std::string_view archived) {
  std::string text = "[";
  auto listed = for_each_answered_note(store, request_space, q, archived, [&text](Note&& note) {
    // The text starts as "[", size 1, so the first note gets no comma; each later one finds a
    // longer text and is preceded by one.
    if (text.size() > 1) text += ',';
    append_note_value_text(text, note);
  });
  // Notes may already have been appended when a later row fails; the partial text is dropped.
  if (!listed) return fail(listed.error());
  text += ']';
  return text;
}

Result<nlohmann::json> handle_notes_save(WorkspaceStore& store, const nlohmann::json& data) {
  auto saved = save_note_request(store, read_note_input(data));
  if (!saved) return fail(saved.error());
  return note_to_value(*saved);
}

Result<nlohmann::json> handle_spaces_create(WorkspaceStore& store, const nlohmann::json& data) {
  return create_space(store, json_str(data, "name"));
}

}  // namespace tesmora::workspace
