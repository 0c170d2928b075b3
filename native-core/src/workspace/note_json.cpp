#include "workspace/note_json.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "workspace/note.hpp"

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

nlohmann::json note_to_value(const Note& note) {
  nlohmann::json value;
  json::ValueCodec<Note>::to_value(note, value);
  return value;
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
