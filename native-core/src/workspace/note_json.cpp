/*
 * Converts a Note to and from JSON in two member orders. The schema below drives both
 * note_json_text and read_note_json, so the stored text and its reader change together. The answer
 * form, with ascending keys, is spelled out twice, as a value in note_to_value and as text in
 * append_note_value_text; a member added to one must be added to the other.
 */
#include "workspace/note_json.hpp"

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "workspace/note.hpp"

template <>
struct tesmora::json::RecordOf<tesmora::workspace::Note> {
  using Note = tesmora::workspace::Note;
  // A text without label or archived still reads, with the default in its place; if any other
  // listed member is missing, the whole note is refused.
  static constexpr auto schema = json::schema<Note>(
      {.description = "struct Note", .unknown_members = UnknownMembers::skip},
      json::required("id", &Note::id), json::required("space_id", &Note::space_id),
      json::required("title", &Note::title), json::required("body", &Note::body),
      json::defaulted("label", &Note::label), json::required("revision", &Note::revision),
      json::required("updated_at", &Note::updated_at), json::defaulted("archived", &Note::archived));
};

namespace tesmora::workspace {

namespace {
// Deep enough for any skipped member a writer might add; a note itself is flat.
constexpr std::size_t kMaxNoteDepth = 128;
}  // namespace

nlohmann::json note_to_value(const Note& note) { return note_to_value(Note(note)); }

nlohmann::json note_to_value(Note&& note) {
  // Members in ascending key order, so each one goes in at the end of the map.
  nlohmann::json::object_t members;
  // The end hint saves the search while keys arrive in ascending order; a key out of order would
  // still land in its sorted place, only more slowly.
  const auto add = [&members](std::string_view key, nlohmann::json member) {
    members.emplace_hint(members.end(), key, std::move(member));
  };
  add("archived", note.archived);
  add("body", std::move(note.body));
  add("id", std::move(note.id));
  add("label", std::move(note.label));
  add("revision", note.revision);
  add("space_id", std::move(note.space_id));
  add("title", std::move(note.title));
  add("updated_at", std::move(note.updated_at));
  return nlohmann::json(std::move(members));
}

void append_note_value_text(std::string& out, const Note& note) {
  // The keys of note_to_value, in the same (ascending) order.
  out += R"({"archived":)";
  json::append_decimal(out, note.archived);
  out += R"(,"body":)";
  json::append_json_string(out, note.body);
  out += R"(,"id":)";
  json::append_json_string(out, note.id);
  out += R"(,"label":)";
  json::append_json_string(out, note.label);
  out += R"(,"revision":)";
  json::append_decimal(out, note.revision);
  out += R"(,"space_id":)";
  json::append_json_string(out, note.space_id);
  out += R"(,"title":)";
  json::append_json_string(out, note.title);
  out += R"(,"updated_at":)";
  json::append_json_string(out, note.updated_at);
  out += '}';
}

std::string note_json_text(const Note& note) {
  std::string text;
  json::write_value(text, note);
  return text;
}

// Text that does not parse and JSON that does not fit the schema both come back as invalid_data,
// so a caller cannot tell the two apart.
Result<Note> read_note_json(std::string_view text) {
  auto value = json::parse_strict(text, kMaxNoteDepth);
  if (!value) return fail(invalid_data());
  auto note = json::read_value<Note>(*value);
  if (!note) return fail(invalid_data());
  return std::move(*note);
}

}  // namespace tesmora::workspace
