// The "room/view/" requests through the workspace dispatcher: routing, runs
// in a container of the tests' engine, publishing, reading and listing.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "json/compact_writer.hpp"
#include "views/room_views_fixture.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/views/room_views.hpp"

namespace tesmora::views {
namespace {

using testing::RoomViewsTest;

// Four data rows under one header. "north" stands twice so that a filter has two rows to find, and
// the last region is markup so that the page has something to escape.
constexpr const char* kSalesCsv = "region,amount\nnorth,5\nsouth,7\nnorth,1\n<script>alert(1)</script>,2\n";
// The identity that publication() uses unless a test replaces it. Publishing it twice in one test
// is therefore a replay or a conflict, not a second view.
constexpr const char* kViewId = "view-0000000000000001";

// A view output that passes validation.
nlohmann::json sample_output(std::string title = "amount by region") {
  // The outer braces make an array of one control object. The title given here is also the one the
  // tests expect in the published view and when it is read back.
  return {{"controls", nlohmann::json::array({{{"key", "search"}, {"label", "Filter the material"}, {"type", "text"},
                                               {"value", ""}}})},
          {"html", "<p>5</p>"},
          {"title", std::move(title)}};
}

// Sends its requests through dispatch(), so a test covers the routing by path as well as the
// action behind it. The helpers return the raw Result, and each test decides whether success or a
// certain failure is expected.
class RoomViewRequests : public RoomViewsTest {
 protected:
  Result<nlohmann::json> run(nlohmann::json data) { return dispatch("room/view/run", std::move(data)); }
  // Room and code are overwritten whatever `extra` holds, while params from the caller are kept.
  // The empty object is filled in because a run without params is refused as invalid_code.
  Result<nlohmann::json> run_example(const std::string& room, nlohmann::json extra = nlohmann::json::object()) {
    extra["room_id"] = room;
    extra["code"] = std::string(example_recipe_source());
    if (!extra.contains("params")) extra["params"] = nlohmann::json::object();
    return run(std::move(extra));
  }
  // A complete, valid request; a test passes only what it wants different. `extra` replaces
  // top-level keys as a whole, so {"params", {{"top", 9}}} puts a new object in place of {"top":
  // 8} and merges nothing. It can't take a key away.
  nlohmann::json publication(std::string code = "def render(data, params): pass", nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json data = {{"room_id", room_}, {"view_id", kViewId}, {"code", std::move(code)},
                           {"params", {{"top", 8}}}, {"output", sample_output()}};
    for (auto& [key, value] : extra.items()) data[key] = value;
    return data;
  }
  Result<nlohmann::json> publish(nlohmann::json data) { return dispatch("room/view/publish", std::move(data)); }
  Result<nlohmann::json> read(std::string_view room, std::string_view view) {
    return dispatch("room/view/read", nlohmann::json{{"room_id", room}, {"view_id", view}});
  }
};

TEST_F(RoomViewRequests, RuntimeDescribesTheRunnerAndTheExampleRecipe) {
  // Sent without data on purpose: the same path with data is answered as an unknown action.
  auto runtime = dispatch("room/view/runtime");
  ASSERT_THAT(runtime, Succeeds());
  EXPECT_EQ((*runtime)["image"], "python:3.12-alpine");
  // 10 x 1024 x 1024 bytes, so the file of 10,485,761 bytes in the next test is one byte too
  // large.
  EXPECT_EQ((*runtime)["max_file_bytes"], 10485760);
  EXPECT_EQ((*runtime)["timeout_seconds"], 10);
  EXPECT_EQ((*runtime)["example_code"], std::string(example_recipe_source()));
  // The comparison above would also hold for an empty recipe; this shows that the source defines
  // the function a run calls.
  EXPECT_THAT(std::string(example_recipe_source()), ::testing::HasSubstr("def render(data, params):"));
}

TEST_F(RoomViewRequests, RoutingAndInputChecksAnswerBeforeAnyRun) {
  // Only this room gets compute. The other room keeps it off, and the "run with compute off" case
  // depends on that.
  enable_compute(room_);
  put_file("file-other-room-0001", other_room_, "o.csv", kSalesCsv);
  put_file("file-unfinished-0001", room_, "u.csv", "region", "uploading");
  // Records 10,485,761 bytes but stores no chunk, because the content is empty. The refusal must
  // therefore come from the recorded size, before any content is read.
  put_file("file-oversized-00001", room_, "big.csv", "", "ready", 10485761);
  const std::string unknown_room(64, 'f');
  const std::string code(example_recipe_source());
  const nlohmann::json small_params = nlohmann::json::object();
  const nlohmann::json params_8001 = {{"s", std::string(7993, 'x')}};  // {"s":"…"} is 8,001 bytes
  // The wrapper {"s":""} takes 8 bytes and the text 7,993, which makes 8,001. The check guards
  // this sum: if the compact writer added a space, the boundary case below would test another
  // size.
  ASSERT_EQ(tesmora::json::to_compact_json(params_8001).size(), 8001u);

  struct Case {
    const char* why;
    const char* path;
    // No value means that the request is sent without data at all, which is not the same as
    // sending a JSON null.
    std::optional<nlohmann::json> data;
    const char* code;
    const char* message;
  };
  const char* kAction = "Working surface action unavailable.";
  const char* kNoRoom = "Create a Room on your laptop first.";
  const char* kBadInput = "Choose Python code up to 24 KB and a parameter object up to 8 KB.";
  // Apart from the cases about a missing or unknown room, a request breaks one rule. The two
  // runtime cases show the order of the checks: with data, an unknown room is reported first, and
  // a known room gets as far as the refused action. A path that doesn't exist is likewise refused
  // as an action once its room is known.
  const std::vector<Case> cases = {
      {"runtime with data, unknown room", "room/view/runtime", nlohmann::json{{"room_id", unknown_room}}, "invalid_room", kNoRoom},
      {"runtime with data, known room", "room/view/runtime", nlohmann::json{{"room_id", room_}}, "invalid_action", kAction},
      {"read without data", "room/view/read", std::nullopt, "invalid_room", kNoRoom},
      {"unknown path", "room/view/delete", nlohmann::json{{"room_id", room_}}, "invalid_action", kAction},
      {"run without data", "room/view/run", std::nullopt, "invalid_room", kNoRoom},
      {"publish in an unknown room", "room/view/publish", nlohmann::json{{"room_id", unknown_room}}, "invalid_room", kNoRoom},
      {"run with compute off", "room/view/run",
       nlohmann::json{{"room_id", other_room_}, {"code", code}, {"params", small_params}}, "compute_disabled",
       "Enable laptop compute in this Room before running Python."},
      {"params missing", "room/view/run", nlohmann::json{{"room_id", room_}, {"code", code}}, "invalid_code", kBadInput},
      {"params a list", "room/view/run", nlohmann::json{{"room_id", room_}, {"code", code}, {"params", nlohmann::json::array()}},
       "invalid_code", kBadInput},
      {"params 8,001 bytes", "room/view/run", nlohmann::json{{"room_id", room_}, {"code", code}, {"params", params_8001}},
       "invalid_code", kBadInput},
      {"code empty", "room/view/run", nlohmann::json{{"room_id", room_}, {"code", ""}, {"params", small_params}},
       "invalid_code", kBadInput},
      {"code 24,001 bytes", "room/view/run",
       nlohmann::json{{"room_id", room_}, {"code", std::string(24001, '#')}, {"params", small_params}}, "invalid_code",
       kBadInput},
      {"another room's file", "room/view/run",
       nlohmann::json{{"room_id", room_}, {"code", code}, {"params", small_params}, {"file_id", "file-other-room-0001"}},
       "forbidden", "Choose a complete file from this Room."},
      {"unfinished file", "room/view/run",
       nlohmann::json{{"room_id", room_}, {"code", code}, {"params", small_params}, {"file_id", "file-unfinished-0001"}},
       "forbidden", "Choose a complete file from this Room."},
      {"file of 10 MiB + 1", "room/view/run",
       nlohmann::json{{"room_id", room_}, {"code", code}, {"params", small_params}, {"file_id", "file-oversized-00001"}},
       "preview_limit", "This original transfers normally; choose a file up to 10 MiB for Python analysis."},
      {"unknown file", "room/view/run",
       nlohmann::json{{"room_id", room_}, {"code", code}, {"params", small_params}, {"file_id", "file-missing-000001"}},
       "invalid_file", "This Room file was not found."},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since the expectation below is one line shared by the
    // whole table.
    SCOPED_TRACE(c.why);
    auto answer = dispatch(c.path, c.data);
    EXPECT_THAT(answer, FailsAs(c.code, c.message));
  }

  // While a room computation holds the permit, a run is refused at once.
  {
    // The permit has to live in a named variable: as a temporary it would be gone before the run
    // is sent. The request itself is valid, so "busy" can only come from the permit.
    auto held = ws_->room_compute().try_take_permit();
    ASSERT_TRUE(held);
    EXPECT_THAT(run(nlohmann::json{{"room_id", room_}, {"code", code}, {"params", small_params}}),
                FailsAs("busy", "The laptop is already computing."));
  }
  // None of the refused requests above may have left a view behind.
  EXPECT_EQ(view_rows(), 0);
}

TEST_F(RoomViewRequests, ExampleRecipeSummarisesACsvFileInAContainer) {
  // GTEST_SKIP returns from the function it stands in, so this check is written out in the test
  // body instead of in a helper.
  if (const auto why = tesmora::views::testing::view_engine_missing(); !why.empty()) GTEST_SKIP() << why;
  enable_compute(room_);
  put_file("file-sales-00000001", room_, "sales.csv", kSalesCsv);

  // No params are given, so run_example sends an empty object and the title and controls below
  // show the recipe's defaults.
  auto ran = run_example(room_, {{"file_id", "file-sales-00000001"}});
  ASSERT_THAT(ran, Succeeds());
  EXPECT_EQ((*ran)["runtime"], "isolated-python");
  // The length of a UTC time with milliseconds, such as 2026-12-01T10:00:00.000Z; the value itself
  // changes from run to run.
  EXPECT_EQ((*ran)["computed_at"].get<std::string>().size(), 24u);
  const nlohmann::json& output = (*ran)["output"];
  EXPECT_EQ(output["title"], "amount by region");
  std::vector<std::pair<std::string, std::string>> controls;
  for (const auto& control : output["controls"]) controls.emplace_back(control["key"], control["label"]);
  // The order matters too: the checks below reach "top" as controls[1] and "metric" as
  // controls[3].
  EXPECT_THAT(controls, ::testing::ElementsAre(std::pair<std::string, std::string>{"search", "Filter the material"},
                                               std::pair<std::string, std::string>{"top", "Items to show"},
                                               std::pair<std::string, std::string>{"group", "Group by"},
                                               std::pair<std::string, std::string>{"metric", "Measure"}));
  // "region" is not offered as a measure, because its cells are text; "Count" is there besides the
  // numeric column.
  EXPECT_EQ(output["controls"][3]["options"], nlohmann::json({"Count", "amount"}));
  const std::string html = output["html"];
  EXPECT_THAT(html, ::testing::HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(html, ::testing::Not(::testing::HasSubstr("<script>")));
  // The four data rows are counted and the header isn't.
  EXPECT_THAT(html, ::testing::HasSubstr("4 matching rows"));

  // Parameters choose the grouping, the measure and the filter.
  auto counted = run_example(room_, {{"file_id", "file-sales-00000001"},
                                     {"params", {{"metric", "Count"}, {"search", "NORTH"}, {"top", 99}}}});
  // Trace of the parameters: "NORTH" finds the two "north" rows whatever their case, "Count"
  // replaces "amount" in the title, and the 99 for "top" comes back as 30 instead of being
  // refused.
  ASSERT_THAT(counted, Succeeds());
  EXPECT_EQ((*counted)["output"]["title"], "Count by region");
  EXPECT_EQ((*counted)["output"]["controls"][1]["value"], 30);
  EXPECT_THAT((*counted)["output"]["html"].get<std::string>(), ::testing::HasSubstr("2 matching rows"));

  // A run stores nothing, posts nothing and gives the permit back.
  EXPECT_EQ(view_rows(), 0);
  // Counts messages of every kind, not just those that announce a view.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_messages"), 0);
  // Taking the permit succeeds only if both runs returned theirs. The one taken here is a
  // temporary and ends with the statement.
  EXPECT_TRUE(ws_->room_compute().try_take_permit().has_value());
}

TEST_F(RoomViewRequests, ExampleRecipeKeepsLargeMaterialWithinTheViewLimits) {
  if (const auto why = tesmora::views::testing::view_engine_missing(); !why.empty()) GTEST_SKIP() << why;
  enable_compute(room_);
  // 50 columns of 1,000-character cells that escape to six bytes each (the
  // table alone would be megabytes), and a text of 200,000 quotation marks
  // (the page shows its first 10,000 characters).
  std::string wide;
  // The std::string around "col" is needed: the separator is a character pointer, and two pointers
  // cannot be added.
  for (int c = 0; c < 50; ++c) wide += (c ? "," : "") + std::string("col") + std::to_string(c);
  for (int r = 0; r < 40; ++r) {
    wide += "\n";
    // 40 rows of 50 cells with 1,000 apostrophes are 2,000,000 characters, or 12,000,000 bytes
    // once each is escaped to six. The double quotes around a cell are CSV quoting.
    for (int c = 0; c < 50; ++c) wide += (c ? "," : "") + std::string("\"") + std::string(1000, '\'') + "\"";
  }
  // The CSV text is 2,006,289 bytes, well below the 10 MiB limit for files. put_file cuts it into
  // eight chunks of up to 262,144 bytes, so the run also has to join chunks in the right order.
  put_file("file-wide-000000001", room_, "wide.csv", wide);
  put_file("file-quotes-0000001", room_, "quotes.txt", std::string(200000, '"'));
  for (const char* file : {"file-wide-000000001", "file-quotes-0000001"}) {
    SCOPED_TRACE(file);
    // 30 is the most that "top" can be, as the 99 in the test above shows, so the recipe is asked
    // for its largest page.
    auto ran = run_example(room_, {{"file_id", file}, {"params", {{"top", 30}}}});
    ASSERT_THAT(ran, Succeeds());
    // Publishing takes up to 140 KB of HTML, so the recipe has to shorten its own page; a run that
    // failed with a size error would not do.
    EXPECT_LE((*ran)["output"]["html"].get<std::string>().size(), 140000u);
  }
}

TEST_F(RoomViewRequests, WithoutAFileTheRecipeReadsRoomMaterialText) {
  if (const auto why = tesmora::views::testing::view_engine_missing(); !why.empty()) GTEST_SKIP() << why;
  enable_compute(room_);
  // The null entry stands for the round that leaves file_id out; a null is not sent. Both rounds
  // must give the same page.
  for (const nlohmann::json& file_id : {nlohmann::json(""), nlohmann::json()}) {
    SCOPED_TRACE(file_id.dump());
    nlohmann::json extra = nlohmann::json::object();
    if (!file_id.is_null()) extra["file_id"] = file_id;
    auto ran = run_example(room_, extra);
    ASSERT_THAT(ran, Succeeds());
    const nlohmann::json& output = (*ran)["output"];
    EXPECT_EQ(output["title"], "Explore your material");
    // Two controls instead of the four a CSV file gets.
    EXPECT_EQ(output["controls"].size(), 2u);
    const std::string html = output["html"];
    EXPECT_THAT(html, ::testing::HasSubstr("Room material"));
    // The test posts nothing in the room, so the material is empty; this must still give a page
    // and not an error.
    EXPECT_THAT(html, ::testing::HasSubstr("No matching values. Change the filter or choose another file."));
  }
}

TEST_F(RoomViewRequests, RunnerFailuresPassThroughAndFreeThePermit) {
  if (const auto why = tesmora::views::testing::view_engine_missing(); !why.empty()) GTEST_SKIP() << why;
  enable_compute(room_);
  // The exception is raised inside render(). Its text alone is the message, without the Python
  // type or a traceback.
  EXPECT_THAT(run(nlohmann::json{{"room_id", room_}, {"code", "def render(data, params):\n    raise ValueError('no totals')\n"},
                                 {"params", nlohmann::json::object()}}),
              FailsAs("python_error", "no totals"));
  // A run that fails must give the permit back too, or the laptop would answer "busy" from then
  // on.
  EXPECT_TRUE(ws_->room_compute().try_take_permit().has_value());
}

TEST_F(RoomViewRequests, PublishingTwiceReplaysAndOtherContentConflicts) {
  auto first = publish(publication());
  ASSERT_THAT(first, Succeeds());
  EXPECT_EQ((*first)["saved"], true);
  // A reference into `first`, which therefore has to stay unchanged until the message body is
  // compared at the end.
  const nlohmann::json& view = (*first)["view"];
  EXPECT_EQ(view["id"], kViewId);
  EXPECT_EQ(view["title"], "amount by region");
  EXPECT_TRUE(view["file_id"].is_null());

  auto again = publish(publication());
  ASSERT_THAT(again, Succeeds());
  // Compares the whole object: a replay answers with the id and no "view", which is how a caller
  // can tell it from the first save.
  EXPECT_EQ(*again, (nlohmann::json{{"id", kViewId}, {"saved", true}}));
  // Same identity with other code, and then with other params (9 instead of 8): a difference in
  // either one is enough for a conflict.
  EXPECT_THAT(publish(publication("def render(data, params): return {}")),
              FailsAs("conflict", "This view identity already belongs to another result."));
  EXPECT_THAT(publish(publication("def render(data, params): pass", {{"params", {{"top", 9}}}})),
              FailsAs("conflict", "This view identity already belongs to another result."));

  // One row and one announcement from the laptop, whose body is the view.
  EXPECT_EQ(view_rows(), 1);
  // Four publish calls, one announcement: neither the replay nor the two conflicts may post
  // another.
  EXPECT_EQ(view_messages(), 1);
  auto lock = ws_->store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto message = sqlite::query_row(lock->connection(),
                                   "SELECT sender_id,sender_name,body FROM room_messages WHERE kind='view'");
  // Two steps: the first tests that the query ran, the second that it found a row.
  ASSERT_TRUE(message && *message);
  EXPECT_EQ((*message)->text(0).value(), "laptop");
  EXPECT_EQ((*message)->text(1).value(), "Your laptop");
  // The body must equal the compact JSON of the view in the first answer byte for byte, so the
  // room and the publisher get the same description.
  EXPECT_EQ((*message)->text(2).value(), tesmora::json::to_compact_json(view));
}

TEST_F(RoomViewRequests, EmptyNullAndAbsentFileIdsAreTheSameView) {
  // Inside the optional, a JSON null is a value and puts "file_id": null into the request, while
  // nullopt leaves the key out. The two loops try the nine ordered pairs.
  const std::vector<std::pair<const char*, std::optional<nlohmann::json>>> forms = {
      {"empty", nlohmann::json("")}, {"null", nlohmann::json()}, {"absent", std::nullopt}};
  for (const auto& [first_name, first] : forms) {
    for (const auto& [second_name, second] : forms) {
      SCOPED_TRACE(std::string(first_name) + " then " + second_name);
      // Every pair publishes the same identity, so without this the first publish of a later pair
      // would already be a replay.
      exec("DELETE FROM room_messages; DELETE FROM room_views");
      nlohmann::json a = publication();
      nlohmann::json b = publication();
      if (first) a["file_id"] = *first;
      if (second) b["file_id"] = *second;
      ASSERT_THAT(publish(a), Succeeds());
      // On a failure value_or gives a JSON null, which doesn't equal the object, so the check
      // fails without reading a missing value.
      EXPECT_EQ(publish(b).value_or(nlohmann::json()), (nlohmann::json{{"id", kViewId}, {"saved", true}}));
      // All three forms must end as SQL NULL; an empty string in the column would make this count
      // 0.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_views WHERE file_id IS NULL"), 1);
    }
  }
}

TEST_F(RoomViewRequests, PublishedFilesMustBeCompleteFilesOfTheRoom) {
  put_file("file-ready-00000001", room_, "sales.csv", kSalesCsv);
  put_file("file-other-room-0001", other_room_, "o.csv", kSalesCsv);
  put_file("file-unfinished-0001", room_, "u.csv", "region", "uploading");
  // Publishing gives one answer for all three files. Running tells them apart: there an unknown
  // file is "invalid_file".
  for (const char* file : {"file-other-room-0001", "file-unfinished-0001", "file-missing-000001"}) {
    SCOPED_TRACE(file);
    EXPECT_THAT(publish(publication("def render(data, params): pass", {{"file_id", file}})),
                FailsAs("forbidden", "Choose a complete file in this Room."));
  }
  // Uses the same identity as the refused attempts, which works only because they stored nothing
  // under it.
  auto saved = publish(publication("def render(data, params): pass", {{"file_id", "file-ready-00000001"}}));
  ASSERT_THAT(saved, Succeeds());
  EXPECT_EQ((*saved)["view"]["file_id"], "file-ready-00000001");
  // The same view without its file is other content.
  EXPECT_THAT(publish(publication()), FailsAs("conflict", "This view identity already belongs to another result."));
  EXPECT_EQ(view_rows(), 1);
}

TEST_F(RoomViewRequests, PublishingRefusesBadIdentityCodeParametersAndOutput) {
  const char* kBad = "Invalid view identity, code or parameters.";
  struct Case {
    const char* why;
    nlohmann::json extra;
    const char* message;
  };
  // Every case spoils one field of a valid publication, so the message shows which check refused
  // it. An output that is null gets the same answer as one without html.
  const std::vector<Case> cases = {
      {"id of 15 characters", {{"view_id", "view-0000000001"}}, kBad},
      {"id with a dot", {{"view_id", "view.00000000000001"}}, kBad},
      {"id of 101 characters", {{"view_id", std::string(101, 'v')}}, kBad},
      {"code empty", {{"code", ""}}, kBad},
      {"code 24,001 bytes", {{"code", std::string(24001, '#')}}, kBad},
      {"params 8,001 bytes", {{"params", {{"s", std::string(7993, 'x')}}}}, kBad},
      {"output without html", {{"output", {{"title", "t"}}}}, "Python must return up to 140 KB of HTML."},
      {"output missing", {{"output", nullptr}}, "Python must return up to 140 KB of HTML."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The code is the same for all cases; just the message separates a bad request from a bad
    // output.
    EXPECT_THAT(publish(publication("def render(data, params): pass", c.extra)), FailsAs("invalid_view", c.message));
  }
  // 24,000 bytes of code and 100 characters of id are accepted.
  EXPECT_THAT(publish(publication(std::string(24000, '#'), {{"view_id", std::string(100, 'v')}})), Succeeds());
  // The row of the accepted publication; the refused ones added none.
  EXPECT_EQ(view_rows(), 1);
}

TEST_F(RoomViewRequests, MissingParametersAreStoredAsNull) {
  nlohmann::json data = publication();
  // Erased here because the helper's `extra` can replace a key but not drop it. Unlike a run,
  // which refuses missing params, publishing accepts them.
  data.erase("params");
  ASSERT_THAT(publish(data), Succeeds());
  // The column holds the JSON text null, four characters, and not an SQL NULL, for which this
  // comparison would never be true.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_views WHERE parameters='null'"), 1);
  auto view = read(room_, kViewId);
  ASSERT_THAT(view, Succeeds());
  EXPECT_TRUE((*view)["params"].is_null());
}

TEST_F(RoomViewRequests, TheFiftiethViewIsSavedAndTheFiftyFirstRefused) {
  // Counts i from 1 to 49 and inserts a view for each, leaving room for one more. The insert names
  // no columns, so its eight values must follow the table's own order, and a new column in
  // room_views means changing these statements.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<49) "
       "INSERT INTO room_views SELECT printf('view-filler-%08d',i),'" + room_ +
       "',NULL,'t','c','{}','{}','2026-12-01T10:00:00.000Z' FROM n");
  // Another room's views do not count.
  exec("INSERT INTO room_views VALUES('view-other-room-0001','" + other_room_ +
       "',NULL,'t','c','{}','{}','2026-12-01T10:00:00.000Z')");
  // 49 fillers and this one make 50, the last that fits.
  ASSERT_THAT(publish(publication()), Succeeds());
  EXPECT_THAT(publish(publication("def render(data, params): pass", {{"view_id", "view-0000000000000051"}})),
              FailsAs("quota", "This Room has fifty saved working surfaces."));
  // A replay of a stored view is still answered in a full room.
  EXPECT_THAT(publish(publication()), Succeeds());
  // Still 50: the refused view and the replay added nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_views WHERE room_id='" + room_ + "'"), 50);
  // The fillers went in by SQL and announced nothing, so the one message belongs to the one view
  // that was published.
  EXPECT_EQ(view_messages(), 1);
}

TEST_F(RoomViewRequests, AFailureAfterTheInsertLeavesNoRow) {
  // Makes the announcement fail while the insert into room_views can still succeed. The two belong
  // to one transaction, so the view must vanish along with its message; otherwise the room would
  // hold a view that nobody was told about.
  exec("CREATE TRIGGER refuse_views BEFORE INSERT ON room_messages WHEN NEW.kind='view' "
       "BEGIN SELECT RAISE(ABORT,'refused'); END");
  EXPECT_THAT(publish(publication()), FailsAs("storage_error", "Operazione sull\u2019archivio locale non riuscita."));
  EXPECT_EQ(view_rows(), 0);
  EXPECT_EQ(view_messages(), 0);
  // The store is usable afterwards: the transaction was rolled back.
  exec("DROP TRIGGER refuse_views");
  // The same identity can be saved now, since the failed attempt left nothing to conflict with.
  EXPECT_THAT(publish(publication()), Succeeds());
}

TEST_F(RoomViewRequests, ReadingAnswersTheStoredViewOfItsRoomOnly) {
  // Uses 3 for "top" because the helper's own value is 8; the params read back are then surely the
  // ones sent.
  ASSERT_THAT(publish(publication("def render(data, params): pass", {{"params", {{"top", 3}}}})), Succeeds());
  auto view = read(room_, kViewId);
  ASSERT_THAT(view, Succeeds());
  EXPECT_EQ((*view)["code"], "def render(data, params): pass");
  EXPECT_EQ((*view)["params"], nlohmann::json({{"top", 3}}));
  EXPECT_EQ((*view)["output"], sample_output());
  EXPECT_EQ((*view)["title"], "amount by region");
  EXPECT_TRUE((*view)["file_id"].is_null());
  EXPECT_EQ((*view)["id"], kViewId);
  EXPECT_EQ((*view)["created_at"].get<std::string>().size(), 24u);

  // The view exists, so this answer differs from the one for an unknown id: "forbidden" here,
  // "invalid_view" there. An unknown room is refused even though the view's id is right.
  EXPECT_THAT(read(other_room_, kViewId), FailsAs("forbidden", "Working surface belongs to another Room."));
  EXPECT_THAT(read(room_, "view-0000000000000002"), FailsAs("invalid_view", "Working surface not found."));
  EXPECT_THAT(read(std::string(64, 'f'), kViewId), FailsAs("invalid_room", "Create a Room on your laptop first."));
  // One of the two JSON columns holds a lone brace. Such text can't be written by publishing, so
  // it goes in by SQL; reading must report it instead of answering with half a view.
  exec("INSERT INTO room_views VALUES('view-broken-json-01','" + room_ +
       "',NULL,'t','c','{','{}','2026-12-01T10:00:00.000Z')");
  EXPECT_THAT(read(room_, "view-broken-json-01"),
              FailsAs("invalid_data", "Dati locali non validi. Gli originali sono conservati."));
}

TEST_F(RoomViewRequests, APhoneReadsWithoutTheRecipe) {
  constexpr std::string_view kToken = "phone-bearer-token-1";
  constexpr std::string_view kRevoked = "phone-bearer-token-2";
  // The table holds the SHA-256 of a token, while the calls below pass the token itself. The two
  // devices differ in the last column, which is 1 for the revoked one; both were given space s1,
  // the space of room_.
  exec("INSERT INTO devices VALUES('d1','Pixel','" + sha256_hex(kToken) + "','[\"s1\"]','2026-01-01T00:00:00.000Z',0)");
  exec("INSERT INTO devices VALUES('d2','Old','" + sha256_hex(kRevoked) +
       "','[\"s1\"]','2026-01-01T00:00:00.000Z',1)");
  ASSERT_THAT(publish(publication()), Succeeds());
  // Published in the room of space s2, so that the last check meets a view that exists but lies
  // outside the phone's spaces.
  ASSERT_THAT(publish(publication("def render(data, params): pass",
                                  {{"room_id", other_room_}, {"view_id", "view-0000000000000002"}})),
              Succeeds());
  const nlohmann::json request = {{"room_id", room_}, {"view_id", kViewId}};

  // Calls the reader directly, because the token is an argument of its own and not part of the
  // request.
  auto phone = read_room_view(ws_->store(), request, kToken);
  ASSERT_THAT(phone, Succeeds());
  // The phone gets the output but not the code. operator[] on a json that isn't const creates a
  // missing key as null, so this holds both for a null and for an absent "code".
  EXPECT_TRUE((*phone)["code"].is_null());
  EXPECT_EQ((*phone)["output"], sample_output());
  // A revoked token is answered exactly like one that was never issued.
  EXPECT_EQ(read_room_view(ws_->store(), request, kRevoked).error().code, "unauthorized");
  EXPECT_EQ(read_room_view(ws_->store(), request, "phone-unknown-token").error().code, "unauthorized");
  // The phone was given space s1 only.
  EXPECT_EQ(read_room_view(ws_->store(), nlohmann::json{{"room_id", other_room_}, {"view_id", "view-0000000000000002"}}, kToken)
                .error()
                .code,
            "forbidden");
}

TEST_F(RoomViewRequests, ListingIsNewestFirstPerRoom) {
  exec("INSERT INTO room_views VALUES('view-old-0000000001','" + room_ +
       "',NULL,'Old','c','{}','{}','2026-12-01T10:00:00.000Z')");
  exec("INSERT INTO room_views VALUES('view-tie-0000000001','" + room_ +
       "','file-x','Tie one','c','{}','{}','2026-12-02T10:00:00.000Z')");
  // Has the same time as the row before. The list puts this one first, the later row and the
  // greater id, so that views of equal time keep a fixed order.
  exec("INSERT INTO room_views VALUES('view-tie-0000000002','" + room_ +
       "',NULL,'Tie two','c','{}','{}','2026-12-02T10:00:00.000Z')");
  // The newest row of all: it would head the list if the room were not part of the query.
  exec("INSERT INTO room_views VALUES('view-other-room-0001','" + other_room_ +
       "',NULL,'Other','c','{}','{}','2026-12-03T10:00:00.000Z')");
  // list_room_views works on a connection, not on the store, so the caller holds the lock; the
  // rows are inserted before it is taken.
  auto lock = ws_->store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto views = list_room_views(lock->connection(), room_);
  ASSERT_THAT(views, Succeeds());
  std::vector<std::string> ids;
  for (const auto& view : *views) ids.push_back(view.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("view-tie-0000000002", "view-tie-0000000001", "view-old-0000000001"));
  // The whole object is compared, so a summary carries these four keys and no code, params or
  // output. "file-x" is passed on as stored, although no such file was put in the room.
  EXPECT_EQ(room_view_summary_to_value((*views)[1]), (nlohmann::json{{"created_at", "2026-12-02T10:00:00.000Z"},
                                                                     {"file_id", "file-x"},
                                                                     {"id", "view-tie-0000000001"},
                                                                     {"title", "Tie one"}}));
  EXPECT_TRUE(room_view_summary_to_value((*views)[0])["file_id"].is_null());
}

}  // namespace
}  // namespace tesmora::views
