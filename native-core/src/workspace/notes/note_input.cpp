#include "workspace/notes/note_input.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

template <>
struct tesmora::json::ValueCodec<tesmora::workspace::ArchivedFlag> {
  // Never fails: any value other than true or the integer 1 leaves the flag
  // clear.
  static ReadResult<tesmora::workspace::ArchivedFlag> read(const nlohmann::json& value) {
    if (value.is_boolean()) return tesmora::workspace::ArchivedFlag{value.get<bool>()};
    const auto number = ValueCodec<std::int64_t>::read(value);
    return tesmora::workspace::ArchivedFlag{number && *number == 1};
  }
};

template <>
struct tesmora::json::RecordOf<tesmora::workspace::NoteInput> {
  using NoteInput = tesmora::workspace::NoteInput;
  static constexpr auto schema = json::schema<NoteInput>(
      {.description = "struct NoteInput", .unknown_members = UnknownMembers::skip, .array_form = false},
      json::defaulted("id", &NoteInput::id), json::defaulted("revision", &NoteInput::revision),
      json::defaulted("space_id", &NoteInput::space_id), json::defaulted("title", &NoteInput::title),
      json::defaulted("body", &NoteInput::body), json::defaulted("label", &NoteInput::label),
      json::defaulted("archived", &NoteInput::archived));
};

namespace tesmora::workspace {

NoteInput read_note_input(const nlohmann::json& data) {
  // Every member reads leniently, so the only refusal left is data that is
  // not an object, which takes every default.
  auto input = json::read_value<NoteInput>(data);
  return input ? std::move(*input) : NoteInput{};
}

}  // namespace tesmora::workspace
