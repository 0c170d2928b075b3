/*
 * Checks how a note becomes a Markdown file: note_markdown builds the text, is_note_file_id
 * decides which ids can serve as a file name, and export_note_markdown writes the result under the
 * store's notes folder. The first two are tested as plain functions on tables of cases; the export
 * runs against the fixture's store, where a bad id must leave the folder as it was.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store/note.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using testing::StoreTest;

TEST(NoteFile, ContentIsHeadingBlankLineAndBodyWithNoFinalLineFeed) {
  struct Case {
    std::string title;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"Spesa", "latte", "# Spesa\n\nlatte"},
      {"Vuota", "", "# Vuota\n\n"},
      {"Righe", "\nuno\r\ndue\n\n", "# Righe\n\n\nuno\r\ndue\n\n"},
      {"Čaj", "# not a heading of ours", "# Čaj\n\n# not a heading of ours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The other members hold values of their own, so one leaking into the text would break the
    // comparison.
    Note note{.id = "n", .space_id = "personal", .title = c.title, .body = c.body, .label = "tag",
              .revision = 9, .updated_at = "2025-01-01T00:00:00.000Z", .archived = 1};
    EXPECT_EQ(note_markdown(note), c.expected);
  }
}

TEST(NoteFile, IdMustBeAPlainFileName) {
  struct Case {
    std::string id;
    bool ok;
  };
  // 128 characters pass and 129 do not. The last id needs its explicit length: built from the
  // literal alone it would end at the NUL and be the valid "a".
  const Case cases[] = {
      {std::string(64, 'a'), true}, {"A-z_0-9", true},        {std::string(128, 'x'), true},
      {"", false},                  {std::string(129, 'x'), false}, {"../up", false},
      {"a/b", false},               {"a.b", false},            {"a b", false},
      {"é", false},                 {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_note_file_id(c.id), c.ok);
  }
}

TEST_F(StoreTest, ExportWritesNotesFolderAndRefusesBadIds) {
  Note note{.id = "abc", .space_id = "personal", .title = "T", .body = "B", .label = "", .revision = 1,
            .updated_at = "2025-01-01T00:00:00.000Z"};
  ASSERT_THAT(export_note_markdown(store(), note), Succeeds());
  // The same id is exported twice, so the file must be replaced as a whole, neither kept nor
  // appended to.
  note.body = "B2";
  ASSERT_THAT(export_note_markdown(store(), note), Succeeds());
  EXPECT_EQ(tesmora::testing::read_file(folder() / "notes" / "abc.md"), "# T\n\nB2");

  note.id = "../abc";
  auto refused = export_note_markdown(store(), note);
  ASSERT_THAT(refused, FailsWith("invalid_note"));
  EXPECT_EQ(refused.error().message, "Identit\u00e0 nota non valida. Il database originale \u00e8 conservato.");
  // Joined to the notes folder, "../abc" would name abc.md one level up, so both places are
  // checked.
  EXPECT_THAT(tesmora::testing::list_names(folder() / "notes"), ElementsAre("abc.md"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "abc.md"));
}

}  // namespace
}  // namespace tesmora::workspace
