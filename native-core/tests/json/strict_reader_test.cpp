/*
 * Runs the strict JSON reader over texts it must refuse or accept, then tests its streaming form
 * and the value comparison. A refusal is a result that holds a reason, so the tests check
 * has_value before they read that reason. While streaming, elements of lists directly under the
 * top level go first to an optional shortcut, which sees them unbuilt, and otherwise to a sink as
 * built values; true from either one takes the element out of the returned document.
 */
#include "json/strict_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/value_equal.hpp"

namespace tesmora::json {
namespace {

using ::testing::HasSubstr;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictReader, RefusesWhatNlohmannWouldAccept) {
  struct Case {
    const char* why;
    // Held as std::string because some rows carry a NUL: std::string("{}\0", 3) keeps all three
    // bytes, while a plain literal would end at the NUL and leave {}, which is valid JSON.
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"duplicate key", R"({"a":1,"a":1})", "duplicate field `a`"},
      {"duplicate key in a nested object", R"([{"x":{"k":[],"k":null}}])", "duplicate field `k`"},
      {"second document", "{} {}", "invalid JSON"},
      {"comma after the document", "[1],", "invalid JSON"},
      {"text after the document", "true x", "invalid JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"lone high surrogate", R"(["\ud800"])", "invalid JSON"},
      {"lone low surrogate", R"(["\udc00x"])", "invalid JSON"},
      {"reversed surrogate pair", R"(["\udc00\ud800"])", "invalid JSON"},
      {"invalid UTF-8 byte", "[\"\xff\"]", "invalid JSON"},
      {"overlong UTF-8", "[\"\xc0\xaf\"]", "invalid JSON"},
      {"encoded surrogate in UTF-8", "[\"\xed\xa0\x80\"]", "invalid JSON"},
      {"control character in a string", "[\"a\tb\"]", "invalid JSON"},
      {"NUL after the document", std::string("{}\0", 3), "invalid JSON"},
      {"NUL then text after the document", std::string("{}\0{}", 5), "invalid JSON"},
      {"NUL inside a string", std::string("[\"a\0\"]", 6), "invalid JSON"},
      {"empty text", "", "invalid JSON"},
      {"only white space", " \n", "invalid JSON"},
      {"comment", "[1] // x", "invalid JSON"},
      {"form feed is not JSON white space", "[1]\f", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The deepest row nests four levels, so with a cap of 64 the nesting rule cannot be the cause
    // of a refusal.
    auto read = parse_strict(c.text, 64);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
  }
}

TEST(StrictReader, AcceptsWhiteSpaceAroundAndValidEscapes) {
  auto read = parse_strict(" \t{\"a\" : [ \"\\ud83d\\ude00\", \"\\u00e9\\/\" ] }\r\n \n", 64);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ((*read)["a"][0], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*read)["a"][1], "\xC3\xA9/");
}

TEST(StrictReader, DepthCapIsTheLastAcceptedLevel) {
  for (const std::size_t cap : {1u, 2u, 127u}) {
    SCOPED_TRACE(cap);
    EXPECT_TRUE(parse_strict(nested_arrays(cap), cap).has_value());
    auto deeper = parse_strict(nested_arrays(cap + 1), cap);
    ASSERT_FALSE(deeper.has_value());
    EXPECT_THAT(deeper.error().reason, HasSubstr("nesting"));
    // Objects count like arrays.
    std::string objects;
    for (std::size_t i = 0; i < cap; ++i) objects += "{\"k\":";
    objects += "1" + std::string(cap, '}');
    EXPECT_TRUE(parse_strict(objects, cap).has_value());
    // The array around the objects makes cap + 1 levels of mixed kinds, so both kinds must share
    // one counter.
    EXPECT_FALSE(parse_strict("[" + objects + "]", cap).has_value());
  }
  // A scalar document has no depth at all.
  EXPECT_TRUE(parse_strict("7", 0).has_value());
  EXPECT_FALSE(parse_strict("[]", 0).has_value());
}

TEST(StrictReader, KeepsNumberKindsApart) {
  struct Case {
    const char* text;
    nlohmann::json::value_t kind;
  };
  // The spelling picks the kind. A fraction or an exponent gives a float even for a whole value,
  // and a leading minus gives a signed integer even for -0. 18446744073709551615 is 2^64 - 1, the
  // last unsigned value, and -9223372036854775808 is -2^63, the last signed one; one step further
  // becomes a float instead of an error.
  const Case cases[] = {
      {"1", nlohmann::json::value_t::number_unsigned},
      {"0", nlohmann::json::value_t::number_unsigned},
      {"-0", nlohmann::json::value_t::number_integer},
      {"-1", nlohmann::json::value_t::number_integer},
      {"1.0", nlohmann::json::value_t::number_float},
      {"1e0", nlohmann::json::value_t::number_float},
      {"-0.0", nlohmann::json::value_t::number_float},
      {"18446744073709551615", nlohmann::json::value_t::number_unsigned},
      {"18446744073709551616", nlohmann::json::value_t::number_float},
      {"-9223372036854775808", nlohmann::json::value_t::number_integer},
      {"-9223372036854775809", nlohmann::json::value_t::number_float},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_strict(c.text, 1);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->type(), c.kind);
  }
  // The kind alone would not show lost digits, so the largest value is also read back exactly.
  EXPECT_EQ(parse_strict("18446744073709551615", 1)->get<std::uint64_t>(), UINT64_MAX);
}

TEST(StrictReader, StreamsListElementsInDocumentOrder) {
  const std::string text = R"({"first":[1,{"a":[2]},[3]],"other":{"x":[9]},"second":["s"],"z":[7]})";
  std::vector<std::string> seen;
  auto read = parse_strict_streaming(text, 8, [&](const ListElementPlace& place, nlohmann::json& element) -> ReadResult<bool> {
    seen.push_back(std::string(place.key) + "[" + std::to_string(place.index) + "]=" + element.dump());
    return place.key != "z";  // keep the elements of "z"
  });
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  // The list [9] is missing because it sits inside the object under "other", and [2] and [3]
  // arrive only as parts of their elements: lists below the top level are not streamed on their
  // own.
  EXPECT_THAT(seen, ::testing::ElementsAre("first[0]=1", R"(first[1]={"a":[2]})", "first[2]=[3]", R"(second[0]="s")",
                                           "z[0]=7"));
  // Taken elements are gone; the rest of the document is whole.
  EXPECT_EQ(read->dump(), R"({"first":[],"other":{"x":[9]},"second":[],"z":[7]})");

  std::vector<std::size_t> positions;
  auto array_form = parse_strict_streaming(R"([0,[10,11],"x",[12]])", 8, [&](const ListElementPlace& place, nlohmann::json&) -> ReadResult<bool> {
    EXPECT_FALSE(place.in_object);
    // Packs two numbers into one: position is the list's place among all top-level elements, index
    // the place inside the list. [10,11] is at position 1 and gives 100 and 101; [12] is at
    // position 3 and gives 300. The scalars 0 and "x" are counted but not streamed.
    positions.push_back(place.position * 100 + place.index);
    return false;
  });
  ASSERT_TRUE(array_form.has_value());
  EXPECT_THAT(positions, ::testing::ElementsAre(100, 101, 300));
}

TEST(StrictReader, ShortcutTakesElementsBeforeTheyAreBuilt) {
  // The shortcut takes the objects with a string "id"; the sink sees the
  // rest. The texts differ only in a `-0` that sends the second the slow way,
  // which offers nothing.
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow way" : "fast way");
    const std::string text = std::string(R"({"l":[{"id":"a"},{"id":1},[{"id":"b"}],{"id":"c","n":[2,{"k":null}]}],)") +
                             (slow ? R"("z":-0})" : R"("z":0})");
    std::vector<std::string> taken;
    std::vector<std::string> sunk;
    const ListElementShortcut shortcut = [&](const ListElementPlace& place, const StreamedElement& element) {
      std::string id;
      const bool has_id = element.each_member([&](std::string_view key, const StreamedElement& value) {
        if (key == "id" && value.kind() == StreamedElement::Kind::string) id = value.string();
        return true;
      });
      // has_id only tells that the members could be walked. {"id":1} passes the walk with id still
      // empty, so the check for an empty id is what leaves it to the sink.
      if (!has_id || id.empty()) return false;
      nlohmann::json built;
      EXPECT_TRUE(element.build(built));
      taken.push_back(std::to_string(place.index) + "=" + built.dump());
      return true;
    };
    auto read = parse_strict_streaming(text, 8, [&](const ListElementPlace& place, nlohmann::json& element) -> ReadResult<bool> {
      sunk.push_back(std::to_string(place.index) + "=" + element.dump());
      return false;
    }, &shortcut);
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    if (slow) {
      EXPECT_TRUE(taken.empty());
      EXPECT_EQ(sunk.size(), 4u);
    } else {
      // Indexes are places in the source list, so the last element stays 3 although the first was
      // taken before it.
      EXPECT_THAT(taken, ::testing::ElementsAre(R"(0={"id":"a"})", R"(3={"id":"c","n":[2,{"k":null}]})"));
      EXPECT_THAT(sunk, ::testing::ElementsAre(R"(1={"id":1})", R"(2=[{"id":"b"}])"));
      EXPECT_EQ((*read)["l"].dump(), R"([{"id":1},[{"id":"b"}]])");
    }
  }
  // What the shortcut sees keeps the reader's rules: kinds as a built value
  // would have them, the nesting cap, repeated keys refused by build. (This
  // probe takes every element, so the read itself meets none of them.)
  std::vector<StreamedElement::Kind> kinds;
  std::vector<bool> opened;
  std::vector<bool> built;
  const ListElementShortcut inspect = [&](const ListElementPlace&, const StreamedElement& element) {
    kinds.push_back(element.kind());
    // Scalars must fail both walks; for a container it is enough that one of them succeeds.
    opened.push_back(element.each_element([](const StreamedElement&) { return true; }) ||
                     element.each_member([](std::string_view, const StreamedElement&) { return true; }));
    nlohmann::json value;
    built.push_back(element.build(value));
    return true;
  };
  const ListElementSink none = [](const ListElementPlace&, nlohmann::json&) -> ReadResult<bool> { return true; };
  auto read = parse_strict_streaming(R"({"l":[1,-1,1.0,18446744073709551615,"s",true,null,[[1]],[[[1]]],{"a":1,"a":2}]})", 4,
                                     none, &inspect);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  using K = StreamedElement::Kind;
  EXPECT_THAT(kinds, ::testing::ElementsAre(K::unsigned_integer, K::negative_integer, K::floating, K::unsigned_integer,
                                            K::string, K::boolean, K::null, K::array, K::array, K::object));
  EXPECT_THAT(opened, ::testing::ElementsAre(false, false, false, false, false, false, false, true, true, true));
  // The outer object and the list use two of the four levels, so [[1]] just fits and [[[1]]] needs
  // a fifth. The last element fails on its second "a". Both still count as opened, because a walk
  // visits one level without building it.
  EXPECT_THAT(built, ::testing::ElementsAre(true, true, true, true, true, true, true, true, false, false));
}

TEST(StrictReader, SinkErrorAndDepthStopTheStream) {
  int calls = 0;
  auto refused = parse_strict_streaming(R"({"l":[1,2,3]})", 8, [&](const ListElementPlace& place, nlohmann::json&) -> ReadResult<bool> {
    ++calls;
    // The error ends the read with its reason unchanged: elements 0 and 1 are offered, element 2
    // is not, which makes two calls.
    if (place.index == 1) return read_fail("element 1 is bad");
    return true;
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, "element 1 is bad");
  EXPECT_EQ(calls, 2);
  // Depth inside a streamed element counts from the top of the document.
  auto sink = [](const ListElementPlace&, nlohmann::json&) -> ReadResult<bool> { return true; };
  EXPECT_TRUE(parse_strict_streaming(R"({"l":[[[1]]]})", 4, sink).has_value());
  EXPECT_FALSE(parse_strict_streaming(R"({"l":[[[[1]]]]})", 4, sink).has_value());
}

TEST(JsonEqual, KeepsIntegersAndFloatsApart) {
  const auto v = [](const char* text) { return nlohmann::json::parse(text); };
  // Parsing gives an unsigned value and the constructor a signed one; equality goes by the
  // integer's value, not by its stored type.
  EXPECT_TRUE(json_equal(v("1"), nlohmann::json(std::int64_t{1})));
  EXPECT_TRUE(json_equal(v("0"), v("-0")));
  EXPECT_TRUE(json_equal(v("1.0"), v("1e0")));
  EXPECT_FALSE(json_equal(v("1"), v("1.0")));
  // -1 converted to 64-bit unsigned is 18446744073709551615, so comparing after a plain cast would
  // call these equal.
  EXPECT_FALSE(json_equal(v("-1"), v("18446744073709551615")));
  EXPECT_FALSE(json_equal(v(R"({"a":[1]})"), v(R"({"a":[1.0]})")));
  EXPECT_TRUE(json_equal(v(R"({"a":[1,"x"],"b":null})"), v(R"({"b":null,"a":[1,"x"]})")));
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"a":1,"b":1})")));
  // Member count and values agree here, so only comparing the keys can tell the two apart.
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"b":1})")));
  EXPECT_FALSE(json_equal(v("[1,2]"), v("[2,1]")));
  EXPECT_FALSE(json_equal(v("true"), v("1")));
}

}  // namespace
}  // namespace tesmora::json
