/*
 * Checks how read_note_input picks note members out of parsed JSON: a member of the wrong kind
 * counts as absent rather than as an error, and a value that is not an object yields no members.
 * Each case is parsed, read, flattened by seen into a Seen and compared as a whole.
 */
#include "workspace/notes/note_input.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::workspace {
namespace {

// A NoteInput's members as plain values, to compare whole.
struct Seen {
  std::optional<std::string> id;
  std::optional<std::int64_t> revision;
  std::optional<std::string> space_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> label;
  bool archived = false;

  // Comparing every member at once means a case also proves that the ones it leaves out were read
  // as absent.
  bool operator==(const Seen&) const = default;
};

Seen seen(const NoteInput& input) {
  return {input.id, input.revision, input.space_id, input.title, input.body, input.label, input.archived.set};
}

TEST(NoteInput, ReadsEachMemberOfItsKindAndAnyOtherValueAsAbsent) {
  struct Case {
    const char* why;
    const char* data;
    Seen expected;
  };
  // 9223372036854775808 is 2^63, one more than std::int64_t holds, while 3.0 and 1.0 parse as
  // floating point, so none of them is taken as an integer.
  const Case cases[] = {
      {"every member of its kind, other names skipped",
       R"({"id":"n","revision":3,"space_id":"s","title":" t ","body":" b ","label":"l","archived":true,"x":{}})",
       {"n", 3, "s", " t ", " b ", "l", true}},
      {"members of other kinds",
       R"({"id":42,"revision":"3","space_id":["s"],"title":5,"body":null,"label":false,"archived":"1"})",
       {}},
      {"a negative revision", R"({"revision":-2})", {.revision = -2}},
      {"a revision with a fraction", R"({"revision":3.0})", {}},
      {"a revision above the signed range", R"({"revision":9223372036854775808})", {}},
      {"archived as the integer 1", R"({"archived":1})", {.archived = true}},
      {"archived as 1.0", R"({"archived":1.0})", {}},
      {"archived as 2", R"({"archived":2})", {}},
      {"an empty space id is a space id", R"({"space_id":""})", {.space_id = ""}},
      {"an array is not read by position", R"(["n",3,"s","t","b","l",1])", {}},
      {"a text", R"("note")", {}},
      {"null", "null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(seen(read_note_input(nlohmann::json::parse(c.data))), c.expected);
  }
}

}  // namespace
}  // namespace tesmora::workspace
