/*
 * Checks how a run selection, meaning a workflow id with optional lists of files and document ids,
 * is read from parsed JSON. Records may come as objects with named members or as arrays with fixed
 * positions, and read_file_choice reads a single entry of the files list in both forms. A refusal
 * carries a reason that leads from the field down to the faulty element, and the tests look for
 * parts of that text.
 */
#include "tavrimeno/sync_run_selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;

// A member that is absent or null gives no list at all, while [] gives a list with nothing in it.
// Merging the two would lose the difference between stating no choice and choosing nothing.
TEST(RunSelection, AbsentEmptyAndFullListsStayApart) {
  auto only_id = read_run_selection(nlohmann::json::parse(R"({"workflow_id":"w"})"));
  auto nulls = read_run_selection(nlohmann::json::parse(R"({"workflow_id":"w","files":null,"document_ids":null,"x":{}})"));
  auto empty = read_run_selection(nlohmann::json::parse(R"({"workflow_id":"w","files":[],"document_ids":[]})"));
  ASSERT_TRUE(only_id && nulls && empty);
  // Both results go through the same checks, since leaving a member out and sending null must read
  // alike. The unknown member "x" is ignored.
  for (const auto* absent : {&*only_id, &*nulls}) {
    EXPECT_EQ(absent->workflow_id, "w");
    EXPECT_FALSE(absent->files.has_value());
    EXPECT_FALSE(absent->document_ids.has_value());
  }
  ASSERT_TRUE(empty->files.has_value() && empty->document_ids.has_value());
  EXPECT_TRUE(empty->files->empty());
  EXPECT_TRUE(empty->document_ids->empty());

  // A whole LocalFile entry reads as a choice; hashes are taken as sent.
  auto full = read_run_selection(nlohmann::json::parse(
      R"({"workflow_id":"w","files":[{"name":"a.xml","size":3,"hash":"ABC","already_queued":false},["b.xml","h"]],)"
      R"("document_ids":["d1","d2"]})"));
  ASSERT_TRUE(full.has_value()) << full.error().reason;
  // The two entries use different forms, an object with extra members and a name and hash pair, so
  // one list may mix them.
  ASSERT_EQ(full->files->size(), 2u);
  EXPECT_EQ((*full->files)[0].hash, "ABC");
  EXPECT_EQ((*full->files)[1].name, "b.xml");
  EXPECT_THAT(*full->document_ids, ::testing::ElementsAre("d1", "d2"));

  // Positions stand for workflow_id, files and document_ids. All three must be there, so null
  // holds the place of a list that is not given.
  auto array_form = read_run_selection(nlohmann::json::parse(R"(["w",null,[]])"));
  ASSERT_TRUE(array_form.has_value()) << array_form.error().reason;
  EXPECT_FALSE(array_form->files.has_value());
  ASSERT_TRUE(array_form->document_ids.has_value());
  EXPECT_TRUE(array_form->document_ids->empty());
}

// Optional lists may be null, but nothing inside them may be, and a value of the wrong type is
// refused and not converted: the number 7 does not become the id "7".
TEST(RunSelection, RefusedSelections) {
  struct Case {
    const char* why;
    const char* text;
    const char* reason;
  };
  // Elements are counted from 0, so a fault in the second entry is reported as element 1, after
  // the name of the field that holds the list.
  const Case cases[] = {
      {"missing workflow_id", R"({"files":[]})", "missing field `workflow_id`"},
      {"null workflow_id", R"({"workflow_id":null})", "field `workflow_id`: invalid type: null"},
      {"number workflow_id", R"({"workflow_id":7})", "field `workflow_id`: invalid type: integer"},
      {"files as one object", R"({"workflow_id":"w","files":{"name":"a","hash":"h"}})", "field `files`: invalid type: map"},
      {"files as text", R"({"workflow_id":"w","files":"a"})", "field `files`: invalid type: string"},
      {"entry without hash", R"({"workflow_id":"w","files":[{"name":"a","hash":"h"},{"name":"b"}]})",
       "field `files`: element 1: missing field `hash`"},
      {"entry without both names name", R"({"workflow_id":"w","files":[{}]})", "missing field `name`"},
      {"entry with null hash", R"({"workflow_id":"w","files":[{"name":"a","hash":null}]})", "field `hash`"},
      {"choice array of three", R"({"workflow_id":"w","files":[["a","h","x"]]})", "invalid length 3"},
      {"null document id", R"({"workflow_id":"w","document_ids":["d",null]})", "field `document_ids`: element 1"},
      {"number document id", R"({"workflow_id":"w","document_ids":["d",1]})", "field `document_ids`: element 1"},
      {"array of one", R"(["w"])", "invalid length 1, expected struct RunSelection with 3 elements"},
      {"array of four", R"(["w",null,null,null])", "invalid length 4"},
      {"null selection", "null", "invalid type: null"},
      {"text selection", R"("w")", "invalid type: string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_run_selection(nlohmann::json::parse(c.text));
    ASSERT_FALSE(read.has_value());
    // Only a part is compared because the full reason may have the outer field and element in
    // front, as with a missing name inside files.
    EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
  }
  // A key repeated in text is refused by the strict reader before any
  // record is read (parsed values hold each key once).
  EXPECT_THAT(tesmora::json::parse_strict(R"({"workflow_id":"a","workflow_id":"a"})", 127).error().reason,
              HasSubstr("duplicate field `workflow_id`"));
}

// The object form goes by member names, so hash may come first and other members are ignored. The
// pair form goes by position, name and then hash, and must have both.
TEST(FileChoice, ReadsObjectAndPairForms) {
  auto object = read_file_choice(nlohmann::json::parse(R"({"hash":"h","name":"n","other":[1]})"));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->name, "n");
  EXPECT_EQ(object->hash, "h");
  EXPECT_TRUE(read_file_choice(nlohmann::json::parse(R"(["n","h"])")).has_value());
  EXPECT_FALSE(read_file_choice(nlohmann::json::parse(R"(["n"])")).has_value());
  EXPECT_FALSE(read_file_choice(nlohmann::json::parse("true")).has_value());
}

}  // namespace
}  // namespace tesmora::tavrimeno
