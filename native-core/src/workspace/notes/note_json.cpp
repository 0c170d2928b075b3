#include "workspace/notes/note_json.hpp"

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "workspace/store/note.hpp"

template <>
struct tesmora::json::RecordOf<tesmora::workspace::Note> {
  using Note = tesmora::workspace::Note;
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

namespace {

// Hands each member of a note's answer value to `visit` as (key, member), in
// ascending key order; the members of an rvalue note go as rvalues.
template <class N, class Visit>
void for_each_note_member(N&& note, Visit&& visit) {
  visit("archived", note.archived);
  visit("body", std::forward<N>(note).body);
  visit("id", std::forward<N>(note).id);
  visit("label", std::forward<N>(note).label);
  visit("revision", note.revision);
  visit("space_id", std::forward<N>(note).space_id);
  visit("title", std::forward<N>(note).title);
  visit("updated_at", std::forward<N>(note).updated_at);
}

void append_member_value(std::string& out, std::int64_t value) { json::append_decimal(out, value); }
void append_member_value(std::string& out, std::string_view value) { json::append_json_string(out, value); }

}  // namespace

nlohmann::json note_to_value(const Note& note) { return note_to_value(Note(note)); }

nlohmann::json note_to_value(Note&& note) {
  // Ascending keys, so each member goes in at the end of the map.
  nlohmann::json::object_t members;
  for_each_note_member(std::move(note), [&members](std::string_view key, auto&& member) {
    members.emplace_hint(members.end(), key, std::forward<decltype(member)>(member));
  });
  return nlohmann::json(std::move(members));
}

void append_note_value_text(std::string& out, const Note& note) {
  char separator = '{';
  for_each_note_member(note, [&](std::string_view key, const auto& member) {
    out += separator;
    separator = ',';
    json::append_json_string(out, key);
    out += ':';
    append_member_value(out, member);
  });
  out += '}';
}

std::string note_json_text(const Note& note) {
  std::string text;
  json::write_value(text, note);
  return text;
}

Result<Note> read_note_json(std::string_view text) {
  auto value = json::parse_strict(text, kMaxNoteDepth);
  if (!value) return fail(invalid_data());
  auto note = json::read_value<Note>(*value);
  if (!note) return fail(invalid_data());
  return std::move(*note);
}

}  // namespace tesmora::workspace
