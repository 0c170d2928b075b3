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
  EXPECT_THAT(seen, ::testing::ElementsAre("first[0]=1", R"(first[1]={"a":[2]})", "first[2]=[3]", R"(second[0]="s")",
                                           "z[0]=7"));
  // Taken elements are gone; the rest of the document is whole.
  EXPECT_EQ(read->dump(), R"({"first":[],"other":{"x":[9]},"second":[],"z":[7]})");

  std::vector<std::size_t> positions;
  auto array_form = parse_strict_streaming(R"([0,[10,11],"x",[12]])", 8, [&](const ListElementPlace& place, nlohmann::json&) -> ReadResult<bool> {
    EXPECT_FALSE(place.in_object);
    positions.push_back(place.position * 100 + place.index);
    return false;
  });
  ASSERT_TRUE(array_form.has_value());
  EXPECT_THAT(positions, ::testing::ElementsAre(100, 101, 300));
}

TEST(StrictReader, SinkErrorAndDepthStopTheStream) {
  int calls = 0;
  auto refused = parse_strict_streaming(R"({"l":[1,2,3]})", 8, [&](const ListElementPlace& place, nlohmann::json&) -> ReadResult<bool> {
    ++calls;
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
  EXPECT_TRUE(json_equal(v("1"), nlohmann::json(std::int64_t{1})));
  EXPECT_TRUE(json_equal(v("0"), v("-0")));
  EXPECT_TRUE(json_equal(v("1.0"), v("1e0")));
  EXPECT_FALSE(json_equal(v("1"), v("1.0")));
  EXPECT_FALSE(json_equal(v("-1"), v("18446744073709551615")));
  EXPECT_FALSE(json_equal(v(R"({"a":[1]})"), v(R"({"a":[1.0]})")));
  EXPECT_TRUE(json_equal(v(R"({"a":[1,"x"],"b":null})"), v(R"({"b":null,"a":[1,"x"]})")));
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"a":1,"b":1})")));
  EXPECT_FALSE(json_equal(v(R"({"a":1})"), v(R"({"b":1})")));
  EXPECT_FALSE(json_equal(v("[1,2]"), v("[2,1]")));
  EXPECT_FALSE(json_equal(v("true"), v("1")));
}

}  // namespace
}  // namespace tesmora::json
