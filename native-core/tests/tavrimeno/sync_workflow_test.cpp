/*
 * Checks that a sync workflow reads from text, from a JSON value and from an array of positions,
 * and that writing it gives back the same record. The texts are built by two small helpers from
 * the required members, so each case states just what differs. The reader is strict: unknown,
 * repeated and wrongly typed members are refused, and the error names the member. Random records
 * then go through both the text form and the value form, and a last test covers the names of
 * export formats.
 */
#include "tavrimeno/sync_workflow.hpp"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/value_equal.hpp"
#include "sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;
using tesmora::json::json_equal;
using testing::kRequiredWorkflowMembers;

// Appends to the raw text, so a repeated or wrongly cased key reaches the reader as written. The
// comma is added only when something follows, because JSON allows none before the closing brace.
std::string with(std::string_view extra) {
  return "{" + kRequiredWorkflowMembers + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// The required members with `key` set to the JSON `raw`.
std::string replacing(const char* key, const char* raw) {
  // Goes through a json object, which holds each key once and sorts them. That suits changing a
  // value, but a duplicate key would be lost here, so the duplicate case below joins text instead.
  nlohmann::json value = nlohmann::json::parse(with(""));
  value[key] = nlohmann::json::parse(raw);
  return value.dump();
}

// Eight members may be left out: id, company_name, query, paused, last_run_at, revision,
// structured_layout and last_error. Each gets an empty, zero, false or absent value, and all are
// written out again in their fixed places.
TEST(SyncWorkflow, RequiredMembersAloneReadWithDefaultsAndWriteAll25) {
  auto read = read_workflow_json(with(""));
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->id, "");
  EXPECT_EQ(read->company_name, "");
  EXPECT_EQ(read->query, "");
  EXPECT_FALSE(read->paused);
  EXPECT_EQ(read->last_run_at, 0u);
  EXPECT_EQ(read->revision, 0u);
  EXPECT_FALSE(read->structured_layout);
  EXPECT_FALSE(read->last_error.has_value());
  EXPECT_EQ(read->accounting_year, 2026u);
  EXPECT_THAT(read->export_formats, ::testing::ElementsAre("xml"));

  std::string text;
  write_workflow_json(*read, text);
  EXPECT_EQ(text,
            R"({"id":"","name":"Client A","company_id":"0f8fad5b-d9cb-469f-a165-70867728950e","company_name":"",)"
            R"("accounting_year":2026,"import_enabled":true,"export_enabled":false,"import_folder":"/in",)"
            R"("export_folder":"","importer":"money-s3-xml","export_formats":["xml"],"arrival_status":"draft",)"
            R"("direction":"received","status":"","query":"","from_date":"2026-01-01","to_date":"2026-12-31",)"
            R"("automatic_import":false,"automatic_export":false,"interval_minutes":5,"paused":false,)"
            R"("last_run_at":0,"revision":0,"structured_layout":false,"last_error":null})");
}

TEST(SyncWorkflow, ReaderTable) {
  struct Case {
    const char* why;
    std::string text;
    const char* reason;  // nullptr: reads
  };
  // With two members missing, the error must name the one that comes first in member order, so
  // name is reported and not status.
  const std::string all_but_name_and_status = [] {
    nlohmann::json v = nlohmann::json::parse(with(""));
    v.erase("name");
    v.erase("status");
    return v.dump();
  }();
  // Having a default does not make a member nullable: paused may be absent but not null, while
  // last_error accepts null as none. A number such as 2e3 is refused although it equals 2000,
  // because its JSON kind is floating point. With 127 brackets the text parses and fails later as
  // an array of length 1; with 128 the nesting limit stops it first.
  const Case cases[] = {
      {"last_error null is none", with(R"("last_error":null)"), nullptr},
      {"last_error text", with(R"("last_error":"x")"), nullptr},
      {"paused null", with(R"("paused":null)"), "field `paused`: invalid type: null"},
      {"query null", with(R"("query":null)"), "field `query`: invalid type: null"},
      {"id null", with(R"("id":null)"), "field `id`: invalid type: null"},
      {"export_formats null", replacing("export_formats", "null"), "field `export_formats`: invalid type: null"},
      {"export_formats holding a number", replacing("export_formats", R"(["xml",1])"),
       "field `export_formats`: element 1: invalid type: integer"},
      {"empty export_formats", replacing("export_formats", "[]"), nullptr},
      {"name null", replacing("name", "null"), "field `name`: invalid type: null"},
      {"unknown member", with(R"("definition_version":1)"),
       "unknown field `definition_version`, expected one of `id`, `name`, `company_id`"},
      {"wrong case", "{" + kRequiredWorkflowMembers + R"(,"Name":"x"})", "unknown field `Name`"},
      {"duplicate name with equal values", "{" + kRequiredWorkflowMembers + R"(,"name":"Client A"})",
       "duplicate field `name`"},
      {"missing name and status names name", all_but_name_and_status, "missing field `name`"},
      {"accounting_year -1", replacing("accounting_year", "-1"), "field `accounting_year`: invalid value: integer `-1`"},
      {"accounting_year 2026.0", replacing("accounting_year", "2026.0"), "field `accounting_year`: invalid type: floating point"},
      {"accounting_year 2e3", replacing("accounting_year", "2e3"), "field `accounting_year`: invalid type: floating point"},
      {"accounting_year 4294967296", replacing("accounting_year", "4294967296"), "invalid value: integer `4294967296`"},
      {"accounting_year as text", replacing("accounting_year", R"("2026")"), "field `accounting_year`: invalid type: string"},
      {"bool as number", with(R"("paused":0)"), "field `paused`: invalid type: integer"},
      {"last_run_at max", with(R"("last_run_at":18446744073709551615)"), nullptr},
      {"not an object", R"("workflow")", "invalid type: string, expected struct Workflow"},
      {"nesting at the limit of the text", std::string(127, '[') + std::string(127, ']'), "invalid length 1"},
      {"nesting over the limit", std::string(128, '[') + std::string(128, ']'), "nesting"},
      {"trailing text", with("") + " x", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_workflow_json(c.text);
    if (c.reason == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error().reason;
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
    }
  }
  // 4294967295 reads (the engine's check refuses it later).
  nlohmann::json widest_value = nlohmann::json::parse(with(""));
  widest_value["accounting_year"] = 4294967295u;
  auto widest = read_workflow(widest_value);
  ASSERT_TRUE(widest.has_value());
  EXPECT_EQ(widest->accounting_year, 4294967295u);
}

TEST(SyncWorkflow, ArrayFormTakes20To25Values) {
  // The optional members get values other than their defaults, so a position that is skipped or
  // swapped shows up in the comparison.
  const nlohmann::json object = nlohmann::json::parse(with(R"("id":"w","company_name":"C","query":"q","paused":true,"last_run_at":9,)"
                                                           R"("revision":3,"structured_layout":true,"last_error":"e")"));
  auto full = read_workflow(object);
  ASSERT_TRUE(full.has_value());
  // The positions of the array form are the members of the text form.
  std::string text;
  write_workflow_json(*full, text);
  const nlohmann::json ordered = testing::positions_of(text);
  ASSERT_EQ(ordered.size(), 25u);

  auto as_array = read_workflow(ordered);
  ASSERT_TRUE(as_array.has_value()) << as_array.error().reason;
  EXPECT_EQ(*as_array, *full);

  // Position 20 is interval_minutes, the last required member; paused and the four after it may be
  // cut off. So query, at position 15, keeps its "q", while paused falls back from true to false
  // and revision from 3 to 0.
  nlohmann::json first20(ordered.begin(), ordered.begin() + 20);
  auto short_form = read_workflow(first20);
  ASSERT_TRUE(short_form.has_value()) << short_form.error().reason;
  EXPECT_EQ(short_form->query, "q");
  EXPECT_FALSE(short_form->paused);
  EXPECT_EQ(short_form->revision, 0u);
  EXPECT_FALSE(short_form->last_error.has_value());

  // One value fewer drops interval_minutes, which has no default, so 19 is too short. The message
  // still speaks of 25, the full length.
  nlohmann::json first19(ordered.begin(), ordered.begin() + 19);
  EXPECT_THAT(read_workflow(first19).error().reason, HasSubstr("invalid length 19, expected struct Workflow with 25 elements"));
  // Even a null counts as a value, so a 26th position is refused whatever it holds.
  nlohmann::json longer = ordered;
  longer.push_back(nullptr);
  EXPECT_THAT(read_workflow(longer).error().reason, HasSubstr("invalid length 26"));
}

TEST(SyncWorkflow, MemberOrderDoesNotMatterAndValueFormReadsBack) {
  nlohmann::json object = nlohmann::json::parse(with(R"("last_error":null,"id":"z")"));
  // ordered_json keeps the order of insertion, so dump() puts accounting_year first, whereas
  // with() leaves last_error and id at the end. Both texts must give equal records.
  nlohmann::ordered_json reversed;
  for (auto& [key, value] : object.items()) reversed[key] = value;  // ascending key order
  auto a = read_workflow_json(reversed.dump());
  auto b = read_workflow_json(with(R"("last_error":null,"id":"z")"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  auto back = read_workflow(workflow_to_value(*a));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *a);
  EXPECT_TRUE(workflow_to_value(*a)["last_error"].is_null());
  EXPECT_EQ(workflow_to_value(*a).size(), 25u);
}

TEST(SyncWorkflow, RandomWorkflowsRoundTripThroughTextAndValue) {
  // The fixed seed yields the same number sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(6);
  for (int round = 0; round < 300; ++round) {
    Workflow w;
    for (std::string* text : {&w.id, &w.name, &w.company_id, &w.company_name, &w.import_folder, &w.export_folder,
                              &w.importer, &w.arrival_status, &w.direction, &w.status, &w.query, &w.from_date,
                              &w.to_date}) {
      *text = testing::random_text(random);
    }
    // Gives zero, one or two formats, so the empty list is covered too.
    w.export_formats.resize(random() % 3);
    for (auto& format : w.export_formats) format = testing::random_text(random);
    w.accounting_year = static_cast<std::uint32_t>(random());
    // Round 0 sets this member and last_run_at to their largest values, which random draws would
    // hardly ever hit. They would come back changed if a number passed through a signed type or a
    // double.
    w.interval_minutes = round == 0 ? UINT32_MAX : static_cast<std::uint32_t>(random());
    w.revision = static_cast<std::uint32_t>(random());
    // The generator gives 32 bits per call, so two draws are joined to fill the 64.
    w.last_run_at = round == 0 ? UINT64_MAX : (std::uint64_t{random()} << 32 | random());
    w.import_enabled = random() & 1;
    w.export_enabled = random() & 1;
    w.automatic_import = random() & 1;
    w.automatic_export = random() & 1;
    w.paused = random() & 1;
    w.structured_layout = random() & 1;
    if (random() & 1) w.last_error = testing::random_text(random);

    std::string text;
    write_workflow_json(w, text);
    // Puts the written text into any failure message, which is the quickest way to see which
    // random record went wrong.
    SCOPED_TRACE(text);
    auto from_text = read_workflow_json(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().reason;
    EXPECT_EQ(*from_text, w);
    // The text form and the value form hold the same members and values.
    EXPECT_TRUE(json_equal(nlohmann::json::parse(text), workflow_to_value(w)));
    auto from_value = read_workflow(workflow_to_value(w));
    ASSERT_TRUE(from_value.has_value()) << from_value.error().reason;
    EXPECT_EQ(*from_value, w);
    // last_error is the last member written, so the end of the text shows that an absent one is
    // still written as null.
    EXPECT_TRUE(text.ends_with(w.last_error ? "}" : "\"last_error\":null}"));
  }
}

// Names are matched exactly: "XML" and "xml " with its trailing space are both unsupported. An
// empty list has nothing to object to, and repeated names are allowed. One bad name is enough,
// even after a good one such as "pdf".
TEST(SyncWorkflow, UnsupportedExportFormats) {
  EXPECT_FALSE(find_unsupported_export_format({}));
  EXPECT_FALSE(find_unsupported_export_format({"xml", "xml", "pdf", "csv"}));
  EXPECT_TRUE(find_unsupported_export_format({"XML"}));
  EXPECT_TRUE(find_unsupported_export_format({"pdf", "xml "}));
}

}  // namespace
}  // namespace tesmora::tavrimeno
