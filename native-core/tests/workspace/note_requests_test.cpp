/*
 * Checks the handlers that stand between request values and the note and space functions: they
 * resolve the raw texts for space, query and archive flag, read the JSON data of a save or a new
 * space, and answer JSON or an error code. Rows are put in with insert_note where ids and dates
 * must be known, and through the handler where the save itself is tested.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/notes/note_requests.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using testing::insert_note;

class NoteRequestsTest : public testing::StoreTest {
 protected:
  // Throws on failure because gtest's ASSERT macros need a function returning void; a failed
  // listing thus cannot pass for an empty one.
  std::vector<std::string> listed(std::string_view space, std::string_view q, std::string_view archived) {
    auto answer = handle_notes_list(store(), space, q, archived);
    if (!answer) throw std::runtime_error("list failed: " + answer.error().code);
    std::vector<std::string> ids;
    for (const auto& note : *answer) ids.push_back(note["id"]);
    return ids;
  }
};

TEST_F(NoteRequestsTest, NotesListResolvesSpaceQueryAndArchiveFlag) {
  const std::string work = (*create_space(store(), "Lavoro"))["id"];
  // The dates rise from p to w to a, so newest first gives a, w, p; only a is archived.
  insert_note(store(), "p", "personal", "memo", "", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "w", work, "memo", "", "2025-01-02T00:00:00.000Z");
  insert_note(store(), "a", "personal", "altro", "", "2025-01-03T00:00:00.000Z", "", 1);

  using ::testing::ElementsAre;
  EXPECT_THAT(listed("all", "", ""), ElementsAre("w", "p"));
  EXPECT_THAT(listed("all", "", "1"), ElementsAre("a", "w", "p"));
  EXPECT_THAT(listed("personal", "", "1"), ElementsAre("a", "p"));
  // Only the one-character text "1" includes the archive.
  for (const char* flag : {"true", "01", " 1", "yes"}) {
    SCOPED_TRACE(flag);
    EXPECT_THAT(listed("personal", "", flag), ElementsAre("p"));
  }
  EXPECT_THAT(listed("all", "memo", ""), ElementsAre("w", "p"));
  EXPECT_THAT(listed(work, "memo", ""), ElementsAre("w"));
  EXPECT_THAT(handle_notes_list(store(), "nowhere", "", ""), FailsWith("invalid_space"));
}

TEST_F(NoteRequestsTest, NotesSaveAnswersTheNoteInValueForm) {
  auto answer = handle_notes_save(store(), nlohmann::json{{"title", "Nota"}, {"archived", 1}});
  ASSERT_THAT(answer, Succeeds());
  std::vector<std::string> keys;
  // A value iterates its members sorted by key, so the exact list also rules out extra members.
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("archived", "body", "id", "label", "revision", "space_id", "title",
                                           "updated_at"));
  EXPECT_EQ((*answer)["archived"], 1);
  EXPECT_EQ((*answer)["revision"], 1);
  // The note was just created at revision 1, so 5 does not match.
  EXPECT_THAT(handle_notes_save(store(), nlohmann::json{{"id", (*answer)["id"]}, {"revision", 5}}), FailsWith("conflict"));
}

TEST_F(NoteRequestsTest, SpacesCreateReadsTheNameMember) {
  auto space = handle_spaces_create(store(), nlohmann::json{{"name", " Casa "}});
  ASSERT_THAT(space, Succeeds());
  EXPECT_EQ((*space)["name"], "Casa");
  // A number, a missing member and an array holding the name by position are all refused alike.
  for (const nlohmann::json& data : {nlohmann::json{{"name", 5}}, nlohmann::json::object(), nlohmann::json::array({"Casa"})}) {
    SCOPED_TRACE(data.dump());
    EXPECT_THAT(handle_spaces_create(store(), data), FailsWith("invalid_input"));
  }
}

}  // namespace
}  // namespace tesmora::workspace
