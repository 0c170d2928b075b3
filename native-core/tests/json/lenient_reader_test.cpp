/*
 * Checks that parse_lenient reads what nlohmann reads, with the last of two equal keys winning,
 * but gives no value for bad text or for nesting beyond a depth cap. The cap counts arrays and
 * objects, so 7 passes at 0 while [] needs 1. Very deep input has to be refused through that cap,
 * without a stack frame for each level.
 */
#include "json/lenient_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::json {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(LenientReader, ReadsWhatNlohmannReadsUpToTheDepthCap) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    const char* value;  // nullptr: refused
  };
  // The text {"a":{"b":[{}]}} has four levels (object, object, array, object), so it is read at 4
  // and refused at 3.
  const Case cases[] = {
      {R"({"a":1,"a":2})", 4, R"({"a":2})"},
      {R"( [1, 1.0, "x", null] )", 4, R"([1,1.0,"x",null])"},
      {"7", 0, "7"},
      {"[]", 0, nullptr},
      {"[]", 1, "[]"},
      {nested(3), 3, "[[[]]]"},
      {nested(4), 3, nullptr},
      {R"({"a":{"b":[{}]}})", 4, R"({"a":{"b":[{}]}})"},
      {R"({"a":{"b":[{}]}})", 3, nullptr},
      {R"([1,[2,[3]],4])", 2, nullptr},
      {"", 4, nullptr},
      {"{", 4, nullptr},
      {"[1] [2]", 4, nullptr},
      {"\"\xff\"", 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_lenient(c.text, c.max_depth);
    if (c.value) {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->dump(), c.value);
    } else {
      EXPECT_FALSE(value.has_value());
    }
  }
}

TEST(LenientReader, RefusesAMillionLevelsWithoutExhaustingTheStack) {
  EXPECT_FALSE(parse_lenient(nested(1'000'000), 256).has_value());
  EXPECT_FALSE(parse_lenient(R"({"x":)" + nested(500'000, '[', ']') + "}", 256).has_value());
  // The cap is inclusive: exactly 256 levels still pass.
  EXPECT_TRUE(parse_lenient(nested(256), 256).has_value());
}

}  // namespace
}  // namespace tesmora::json
