/*
 * Exercises the check that a view's raw JSON must pass before it becomes a view output with HTML,
 * title and controls. Small builders make a valid control or output, and a table changes it one
 * detail at a time to reach each rule's limit and its message. Other tests follow accepted values
 * back to JSON, to show that controls come through unchanged while the title is replaced or cut,
 * and probe how deeply a value may be nested. The refusals tested share the code "invalid_view",
 * so the message is what tells one rule from another.
 */
#include "workspace/views/view_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"

namespace tesmora::views {
namespace {

constexpr const char* kKeys = "View control labels and keys are invalid.";
constexpr const char* kValues = "View control values must be bounded text or numbers.";
constexpr const char* kRange = "Numeric controls need a minimum, maximum and positive step.";
constexpr const char* kSelect = "Selection controls need up to fifty text options.";
constexpr const char* kType = "Use text, range or select controls.";
constexpr const char* kHtml = "Python must return up to 140 KB of HTML.";
constexpr const char* kTwelve = "A view can expose up to twelve controls.";

// The plainest control that passes; a case built on it fails for the one thing it changes.
nlohmann::json text_control(std::string key) { return {{"key", std::move(key)}, {"label", "Search"}, {"type", "text"}}; }

// merge_patch replaces the members named in changes and removes those given as null, so
// with(range, {{"min", nullptr}}) is a range without a minimum. The control is taken by value,
// which leaves the shared base as it was for the next case.
nlohmann::json with(nlohmann::json control, const nlohmann::json& changes) {
  control.merge_patch(changes);
  return control;
}

nlohmann::json output_with(nlohmann::json controls) { return {{"html", "<p>x</p>"}, {"controls", std::move(controls)}}; }

TEST(ValidateViewOutput, AcceptsOrRefusesEachRule) {
  const nlohmann::json range = {{"key", "top"}, {"label", "Top"}, {"type", "range"}, {"min", 1}, {"max", 50}, {"step", 1}};
  const nlohmann::json select = {{"key", "metric"}, {"label", "Metric"}, {"type", "select"}, {"options", {"a", "b"}}};
  // One option above the limit of fifty, each of them valid text, so the count alone is wrong.
  nlohmann::json fifty_one = nlohmann::json::array();
  for (int i = 0; i < 51; ++i) fifty_one.push_back(std::to_string(i));
  nlohmann::json thirteen = nlohmann::json::array();
  // The keys k0 to k12 differ, otherwise the duplicate rule could refuse the list before the limit
  // of twelve does.
  for (int i = 0; i < 13; ++i) thirteen.push_back(text_control("k" + std::to_string(i)));

  struct Case {
    const char* why;
    nlohmann::json value;
    const char* message;  // null: accepted
  };
  // Limits come as a last accepted and a first refused size: 1,000 and 1,001 bytes for a value, 40
  // and 41 for a key. "constructor" and "__proto__" fit the length and use ordinary characters but
  // are refused by name, as they already mean something on a JavaScript object. In the
  // 180,000-byte case the HTML is within its own limit; 100,000 and 80,000 bytes plus the member
  // names and quotes push the whole value over, so members that are later dropped still count.
  const Case cases[] = {
      {"text without value", output_with({text_control("search")}), nullptr},
      {"text with number value", output_with({with(text_control("q"), {{"value", 2.5}})}), nullptr},
      {"text with 1,000-byte value", output_with({with(text_control("q"), {{"value", std::string(1000, 'v')}})}),
       nullptr},
      {"value null", output_with({[] {
         // A null value is not the same as a missing one: without "value" the control passes, with
         // null it is refused.
         auto control = text_control("q");
         control["value"] = nullptr;  // merge_patch would drop it
         return control;
       }()}),
       kValues},
      {"value true", output_with({with(text_control("q"), {{"value", true}})}), kValues},
      {"value list", output_with({with(text_control("q"), {{"value", {1}}})}), kValues},
      {"value 1,001 bytes", output_with({with(text_control("q"), {{"value", std::string(1001, 'v')}})}), kValues},
      {"key constructor", output_with({text_control("constructor")}), kKeys},
      {"key __proto__", output_with({text_control("__proto__")}), kKeys},
      {"duplicate key", output_with({text_control("q"), text_control("q")}), kKeys},
      {"40-byte key", output_with({text_control(std::string(40, 'k'))}), nullptr},
      {"41-byte key", output_with({text_control(std::string(41, 'k'))}), kKeys},
      {"key with -", output_with({text_control("a-b")}), kKeys},
      {"non-ASCII key", output_with({text_control("caf\xc3\xa9")}), kKeys},
      {"key not text", output_with({with(text_control("q"), {{"key", 7}})}), kKeys},
      {"control not an object", output_with({"q"}), kKeys},
      {"empty label", output_with({with(text_control("q"), {{"label", ""}})}), kKeys},
      {"80-character label", output_with({with(text_control("q"), {{"label", std::string(80, 'l')}})}), nullptr},
      {"80 two-byte characters", output_with({with(text_control("q"), {{"label", [] {
                                                    std::string s;
                                                    // Eighty times two bytes makes 160 bytes and still
                                                    // passes, so the label limit counts characters and
                                                    // not bytes.
                                                    for (int i = 0; i < 80; ++i) s += "\xc3\xa9";
                                                    return s;
                                                  }()}})}),
       nullptr},
      {"81-character label", output_with({with(text_control("q"), {{"label", std::string(81, 'l')}})}), kKeys},
      {"range", output_with({range}), nullptr},
      {"range min equals max", output_with({with(range, {{"max", 1}})}), kRange},
      {"range step 0", output_with({with(range, {{"step", 0}})}), kRange},
      {"range min missing", output_with({with(range, {{"min", nullptr}})}), kRange},
      {"range min as text", output_with({with(range, {{"min", "1"}})}), kRange},
      {"range fractional", output_with({with(range, {{"min", 0.5}, {"max", 0.75}, {"step", 0.01}})}), nullptr},
      {"select", output_with({select}), nullptr},
      {"select 51 options", output_with({with(select, {{"options", fifty_one}})}), kSelect},
      {"select 201-byte option", output_with({with(select, {{"options", {std::string(201, 'o')}}})}), kSelect},
      {"select no options", output_with({with(select, {{"options", nlohmann::json::array()}})}), kSelect},
      {"select number option", output_with({with(select, {{"options", {1}}})}), kSelect},
      {"unknown type", output_with({with(text_control("q"), {{"type", "checkbox"}})}), kType},
      {"missing type", output_with({with(text_control("q"), {{"type", nullptr}})}), kType},
      {"13 valid controls", output_with(thirteen), kTwelve},
      {"controls not a list", output_with({{"q", 1}}), nullptr},
      {"html missing", nlohmann::json{{"title", "t"}}, kHtml},
      {"html empty", nlohmann::json{{"html", ""}}, kHtml},
      {"html 140,000 bytes", nlohmann::json{{"html", std::string(140000, 'h')}}, nullptr},
      {"html 140,001 bytes", nlohmann::json{{"html", std::string(140001, 'h')}}, kHtml},
      {"whole output over 180,000 bytes",
       nlohmann::json{{"html", std::string(100000, 'h')}, {"extra", std::string(80000, 'e')}}, kHtml},
      {"not an object", nlohmann::json::array({"<p>"}), kHtml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = validate_view_output(c.value);
    if (c.message == nullptr) {
      EXPECT_THAT(result, Succeeds());
    } else {
      // ASSERT ends the test here if the value was accepted, since the next line reads an error
      // that would not exist.
      ASSERT_THAT(result, FailsWith("invalid_view"));
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(ValidateViewOutput, KeepsControlsAsTheyCameAndSettlesTheTitle) {
  // The value 40 lies above the maximum of 9 and "hint" is no known member; both are there to show
  // what validation leaves alone.
  const nlohmann::json control = {{"key", "top"}, {"label", "Top"}, {"type", "range"}, {"min", 1},
                                  {"max", 9},     {"step", 2},      {"value", 40},     {"hint", "kept"}};
  // The title is 101 characters but 103 bytes. Cut to 100 characters it keeps one of the two
  // accented letters and is 101 bytes long; a cut at 100 bytes would split that letter and leave
  // broken UTF-8.
  const std::string long_title = std::string(99, 't') + "\xc3\xa9\xc3\xa9";  // 101 characters
  struct Case {
    const char* why;
    nlohmann::json title;
    std::string expected;
  };
  const Case cases[] = {
      {"missing", nullptr, "Working surface"},
      {"not text", 5, "Working surface"},
      {"150 characters", std::string(150, 'x'), std::string(100, 'x')},
      {"cut inside two-byte characters", long_title, std::string(99, 't') + "\xc3\xa9"},
      {"short", "Sales", "Sales"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // "dropped" sits beside the controls and not inside one, so it must be missing from the result
    // compared below.
    nlohmann::json value = {{"html", "<b>x</b>"}, {"controls", {control}}, {"dropped", 1}};
    // A null title in the table leaves the member out altogether, which is what the "missing" row
    // is about.
    if (!c.title.is_null()) value["title"] = c.title;
    const auto result = validate_view_output(value);
    ASSERT_THAT(result, Succeeds());
    EXPECT_EQ(result->title, c.expected);
    // The out-of-range value and the extra member survive: validation
    // checks, it does not rewrite.
    EXPECT_EQ(view_output_to_value(*result),
              (nlohmann::json{{"controls", {control}}, {"html", "<b>x</b>"}, {"title", c.expected}}));
  }
}

TEST(ValidateViewOutput, RefusesAValueNestedTooDeepWithoutWalkingItRecursively) {
  // Built iteratively and torn down iteratively: nlohmann's own destructor
  // is iterative, so only the validator could overflow here.
  const auto nested = [](int depth) {
    nlohmann::json value = nlohmann::json::array();
    // The value starts as one empty array and is wrapped depth - 1 times, which gives depth arrays
    // in all.
    for (int i = 1; i < depth; ++i) value = nlohmann::json::array({std::move(value)});
    return nlohmann::json{{"html", "<p>"}, {"extra", std::move(value)}};  // one more level: the object
  };
  // With the outer object, 127 arrays make 128 levels, the deepest value accepted; 128 arrays make
  // 129 and are refused with the HTML message although the HTML itself is fine.
  EXPECT_THAT(validate_view_output(nested(127)), Succeeds());
  const auto deep = validate_view_output(nested(128));
  ASSERT_THAT(deep, FailsWith("invalid_view"));
  EXPECT_EQ(deep.error().message, kHtml);
  // At this depth one call per level could exhaust the stack, so the depth has to be settled
  // before anything recursive, such as dump(), touches the value.
  EXPECT_THAT(validate_view_output(nested(90000)), FailsWith("invalid_view"));
}

}  // namespace
}  // namespace tesmora::views
