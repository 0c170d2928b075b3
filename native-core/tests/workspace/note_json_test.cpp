/*
 * Checks the two JSON forms of a Note and the reader. note_json_text writes the members in
 * declaration order, while note_to_value builds a value whose members come out sorted by name;
 * append_note_value_text must write that second form directly, byte for byte. read_note_json takes
 * the first form back, tolerates some variations of it and answers invalid_data for malformed
 * records.
 */
#include <cstdint>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "support/matchers.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace {
namespace {

// The quote, line feed and backslash need JSON escapes, while č and the slash must come out as
// they are, so the expected texts below show both.
const Note kNote{.id = "n1", .space_id = "personal", .title = "Ti\"tle", .body = "a\nb\\ č/",
                 .label = "", .revision = 12, .updated_at = "2025-01-02T03:04:05.006Z", .archived = 1};

TEST(NoteJson, TextFormIsCompactInDeclarationOrder) {
  EXPECT_EQ(note_json_text(kNote),
            R"({"id":"n1","space_id":"personal","title":"Ti\"tle","body":"a\nb\\ č/","label":"",)"
            R"("revision":12,"updated_at":"2025-01-02T03:04:05.006Z","archived":1})");
}

TEST(NoteJson, ValueFormHasIntegersAndAscendingMembers) {
  // nlohmann::json keeps object members sorted by key, hence archived comes first here and id
  // first in the text form.
  const auto value = note_to_value(kNote);
  EXPECT_EQ(value.dump(),
            R"({"archived":1,"body":"a\nb\\ č/","id":"n1","label":"","revision":12,"space_id":"personal",)"
            R"("title":"Ti\"tle","updated_at":"2025-01-02T03:04:05.006Z"})");
  EXPECT_TRUE(value["revision"].is_number_integer());
  EXPECT_TRUE(value["archived"].is_number_integer());
}

// The value built from a copy, the value that takes the note's texts and the
// text written without a value are one form, byte for byte.
TEST(NoteJson, EveryWayOfWritingTheValueFormGivesTheSameText) {
  // The NUL is added as a single char because a literal would end there when turned into a
  // std::string. The two extreme revisions are the ends of the signed 64-bit range.
  const Note notes[] = {
      kNote,
      {.id = std::string(64, 'f'), .space_id = "s\\p", .title = "</script> \u2028 \U0001F600",
       .body = std::string("\x01\x1f\x7f\t\r\b\f \"q\"\n") + '\0' + std::string(5000, 'x') + "\xc3\xa9",
       .label = "Étiquette", .revision = INT64_MAX, .updated_at = "", .archived = 0},
      {.id = "", .space_id = "", .title = "", .body = "", .label = "", .revision = INT64_MIN, .updated_at = "",
       .archived = -1},
  };
  for (const auto& note : notes) {
    SCOPED_TRACE(note.title);
    const std::string expected = note_to_value(note).dump();
    EXPECT_EQ(tesmora::json::to_compact_json(note_to_value(note)), expected);
    // A temporary copy is passed so that its texts can be taken while note stays whole for the
    // checks that follow.
    EXPECT_EQ(note_to_value(Note(note)).dump(), expected);
    // Starting from a bracket shows that the text is appended and that what was there is kept.
    std::string text = "[";
    append_note_value_text(text, note);
    EXPECT_EQ(text, "[" + expected);
  }
}

TEST(NoteJson, ReaderAcceptsTheTextFormAndItsVariants) {
  auto round = read_note_json(note_json_text(kNote));
  ASSERT_THAT(round, Succeeds());
  EXPECT_EQ(*round, kNote);

  struct Case {
    const char* why;
    const char* text;
    std::string label;
    std::int64_t archived;
  };
  // Arrays are read by position in declaration order, so only the last member, archived, can be
  // left out: seven elements give archived 0, while the next test refuses six. An object may also
  // omit label, which then reads as empty.
  const Case cases[] = {
      {"label and archived left out", R"({"id":"i","space_id":"s","title":"t","body":"b","revision":1,"updated_at":"u"})", "", 0},
      {"unknown members skipped", R"({"id":"i","extra":{"deep":[1]},"space_id":"s","title":"t","body":"b","label":"l","revision":1,"updated_at":"u","archived":1})", "l", 1},
      {"array of eight", R"(["i","s","t","b","l",1,"u",1])", "l", 1},
      {"array without archived", R"(["i","s","t","b","l",1,"u"])", "l", 0},
      {"negative revision is still an integer", R"({"id":"i","space_id":"s","title":"t","body":"b","revision":-1,"updated_at":"u"})", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto note = read_note_json(c.text);
    ASSERT_THAT(note, Succeeds());
    EXPECT_EQ(note->id, "i");
    EXPECT_EQ(note->label, c.label);
    EXPECT_EQ(note->archived, c.archived);
  }
}

TEST(NoteJson, ReaderRefusesMalformedRecords) {
  const char* base = R"("space_id":"s","title":"t","body":"b","updated_at":"u")";
  // Adds the varying members to four valid ones, so the reason an object is refused lies in what
  // the case passes or leaves out.
  auto object = [&](std::string extra) { return "{" + std::string(base) + "," + extra + "}"; };
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases[] = {
      {"duplicate member", object(R"("id":"i","id":"j","revision":1)")},
      {"missing revision", object(R"("id":"i")")},
      {"missing id", object(R"("revision":1)")},
      {"fractional revision", object(R"("id":"i","revision":1.0)")},
      {"boolean revision", object(R"("id":"i","revision":true)")},
      {"revision past the signed range", object(R"("id":"i","revision":9223372036854775808)")},
      {"boolean archived", object(R"("id":"i","revision":1,"archived":true)")},
      {"number for a text", object(R"("id":7,"revision":1)")},
      {"array too short", R"(["i","s","t","b","l",1])"},
      {"array too long", R"(["i","s","t","b","l",1,"u",0,0])"},
      {"trailing text", object(R"("id":"i","revision":1)") + " {}"},
      {"not JSON", "note"},
      {"a string", R"("note")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(read_note_json(c.text), FailsWith("invalid_data"));
  }
}

}  // namespace
}  // namespace tesmora::workspace
