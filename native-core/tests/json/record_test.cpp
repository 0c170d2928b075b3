/*
 * Checks the conversion between JSON and C++ structs that is driven by a schema of required and
 * defaulted members. Reading goes from text through parse_strict to a JSON value, then through
 * read_value to the struct; writing goes straight to text or to a JSON value. Sample and Part,
 * with their RecordOf specialisations, serve the tests of defaults, refusals and their reasons,
 * the array form and the round trip. Single members, fixed-length byte arrays and the escaping
 * done by append_json_string are tested on their own.
 */
#include "json/record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"

namespace tesmora::json {
namespace {

using ::testing::HasSubstr;

struct Part {
  std::string app;
  std::string layer = "base";
};

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  std::int64_t delta = 0;
  bool flag = true;
  std::vector<std::string> tags;
  // Accepts null, unlike flag and tags, and is written as null when empty.
  std::optional<std::string> note;
  std::vector<Part> parts;
  std::optional<nlohmann::json> extra;
};

}  // namespace

// A specialisation cannot stand in the unnamed namespace, so that one is closed around these two.
// They must come before the first read or write of the types.
template <>
struct RecordOf<Part> {
  // Unknown members are skipped here, so {"app":"z","other":[1]} reads, while Sample refuses an
  // unknown key.
  static constexpr auto schema = tesmora::json::schema<Part>({.description = "struct Part", .unknown_members = UnknownMembers::skip},
                                                    required("app", &Part::app), defaulted("layer", &Part::layer));
};

template <>
struct RecordOf<Sample> {
  // The order given here matters three times: it is the order of elements in the array form, of
  // members in written text, and of the search for the first missing member.
  static constexpr auto schema = tesmora::json::schema<Sample>(
      {.description = "struct Sample"}, required("name", &Sample::name), required("count", &Sample::count),
      defaulted("total", &Sample::total), defaulted("delta", &Sample::delta), defaulted("flag", &Sample::flag),
      defaulted("tags", &Sample::tags), defaulted("note", &Sample::note), defaulted("parts", &Sample::parts),
      defaulted("extra", &Sample::extra));
};

namespace {

ReadResult<Sample> read_sample(std::string_view text) {
  // A parse error is passed on as it is, so a reason may come from either step.
  auto value = parse_strict(text, 16);
  if (!value) return std::unexpected(value.error());
  return read_value<Sample>(*value);
}

TEST(Record, ReadsRequiredAndDefaultedMembers) {
  auto minimal = read_sample(R"({"count":3,"name":"n"})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().reason;
  EXPECT_EQ(minimal->name, "n");
  EXPECT_EQ(minimal->count, 3u);
  EXPECT_EQ(minimal->total, 0u);
  EXPECT_TRUE(minimal->flag);  // the struct's own default
  EXPECT_FALSE(minimal->note.has_value());
  EXPECT_FALSE(minimal->extra.has_value());

  // The numbers are limits of their types: 2^32-1, 2^64-1 and -2^63. The second part uses the
  // array form inside an object form.
  auto full = read_sample(R"({"name":"n","count":4294967295,"total":18446744073709551615,"delta":-9223372036854775808,
      "flag":false,"tags":["a",""],"note":null,"parts":[{"app":"x"},["y","top"],{"app":"z","other":[1]}],
      "extra":{"b":1.5,"a":[null]}})");
  ASSERT_TRUE(full.has_value()) << full.error().reason;
  EXPECT_EQ(full->count, 4294967295u);
  EXPECT_EQ(full->total, UINT64_MAX);
  EXPECT_EQ(full->delta, INT64_MIN);
  EXPECT_THAT(full->tags, ::testing::ElementsAre("a", ""));
  ASSERT_EQ(full->parts.size(), 3u);
  EXPECT_EQ(full->parts[0].layer, "base");
  EXPECT_EQ(full->parts[1].app, "y");
  EXPECT_EQ(full->parts[1].layer, "top");
  EXPECT_EQ(full->parts[2].app, "z");
  ASSERT_TRUE(full->extra.has_value());
  // nlohmann's objects sort their keys, hence "a" before "b".
  EXPECT_EQ(full->extra->dump(), R"({"a":[null],"b":1.5})");
}

TEST(Record, RefusesWrongKindsNullsAndUnknownKeysNamingTheMember) {
  struct Case {
    const char* why;
    const char* text;
    const char* reason;
  };
  // The kind given by the parser decides the reason. 18446744073709551616 is 2^64, fits no integer
  // kind, becomes floating point and so is a wrong type; 9223372036854775808 is 2^63, still fits
  // an unsigned integer, and so is a wrong value for the signed member. The reason for a nested
  // value gains a prefix at each level: first the field parts, then element 0, then the missing
  // app.
  const Case cases[] = {
      {"float for u32", R"({"name":"n","count":2026.0})", "field `count`: invalid type: floating point"},
      {"exponent for u32", R"({"name":"n","count":1e0})", "field `count`: invalid type: floating point"},
      {"negative u32", R"({"name":"n","count":-1})", "field `count`: invalid value: integer `-1`"},
      {"minus zero u32", R"({"name":"n","count":-0})", "field `count`: invalid value: integer `0`"},
      {"u32 overflow", R"({"name":"n","count":4294967296})", "field `count`: invalid value: integer `4294967296`"},
      {"u64 overflow", R"({"name":"n","count":1,"total":18446744073709551616})", "field `total`: invalid type: floating point"},
      {"i64 overflow", R"({"name":"n","count":1,"delta":9223372036854775808})", "field `delta`: invalid value"},
      {"string for integer", R"({"name":"n","count":"1"})", "field `count`: invalid type: string"},
      {"integer for string", R"({"name":7,"count":1})", "field `name`: invalid type: integer `7`, expected a string"},
      {"null for defaulted", R"({"name":"n","count":1,"flag":null})", "field `flag`: invalid type: null"},
      {"null list", R"({"name":"n","count":1,"tags":null})", "field `tags`: invalid type: null"},
      {"null in list", R"({"name":"n","count":1,"tags":["a",null]})", "field `tags`: element 1: invalid type: null"},
      {"nested record", R"({"name":"n","count":1,"parts":[{"layer":"x"}]})", "field `parts`: element 0: missing field `app`"},
      {"unknown key", R"({"name":"n","count":1,"Name":"x"})", "unknown field `Name`, expected one of `name`, `count`, `total`"},
      {"first missing in declaration order", R"({"total":1})", "missing field `name`"},
      {"not a record", R"("n")", "invalid type: string, expected struct Sample"},
      {"short array", R"(["n"])", "invalid length 1, expected struct Sample with 9 elements"},
      {"long array", R"(["n",1,0,0,true,[],null,[],null,0])", "invalid length 10, expected struct Sample with 9 elements"},
      {"array element kind", R"(["n",1.5])", "element 1 (`count`): invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_sample(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
  }
}

TEST(Record, ArrayFormLeavesDefaultedTailOff) {
  // Three elements fill name, count and total; the other six members keep their defaults. Leaving
  // off count as well would be refused, as it is required.
  auto short_form = read_sample(R"(["n",5,7])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error().reason;
  EXPECT_EQ(short_form->total, 7u);
  EXPECT_TRUE(short_form->flag);
  auto full = read_sample(R"(["n",5,7,-2,false,["t"],"x",[],{"k":1}])");
  ASSERT_TRUE(full.has_value()) << full.error().reason;
  EXPECT_EQ(full->delta, -2);
  EXPECT_EQ(full->note, "x");
}

TEST(Record, WritesDeclaredOrderAndValueFormReadsBack) {
  Sample sample;
  // Mixes bytes that need an escape with a slash, 0x7f and a two-byte character, which must come
  // out unchanged.
  sample.name = "a\"\\\x01\x1f\b\t\n\f\r/\x7f\xc5\xbe";
  sample.count = 4294967295u;
  sample.total = UINT64_MAX;
  sample.delta = -5;
  sample.tags = {"x"};
  sample.parts = {Part{"p", ""}};
  std::string text;
  write_value(text, sample);
  EXPECT_EQ(text,
            "{\"name\":\"a\\\"\\\\\\u0001\\u001f\\b\\t\\n\\f\\r/\x7f\xc5\xbe\",\"count\":4294967295,"
            "\"total\":18446744073709551615,\"delta\":-5,\"flag\":true,\"tags\":[\"x\"],\"note\":null,"
            "\"parts\":[{\"app\":\"p\",\"layer\":\"\"}],\"extra\":null}");
  auto back = read_sample(text);
  ASSERT_TRUE(back.has_value()) << back.error().reason;
  EXPECT_EQ(back->name, sample.name);

  nlohmann::json value;
  ValueCodec<Sample>::to_value(sample, value);
  EXPECT_EQ(value["note"], nullptr);
  EXPECT_TRUE(value["total"].is_number_unsigned());
  auto from_value = read_value<Sample>(value);
  ASSERT_TRUE(from_value.has_value()) << from_value.error().reason;
  // Empty, not "base": a default fills in only for an absent member.
  EXPECT_EQ(from_value->parts[0].layer, "");
}

TEST(Record, MemberReads) {
  const nlohmann::json object = nlohmann::json::parse(R"({"n":4294967296,"s":"x","b":true})");
  EXPECT_EQ(read_member<std::uint64_t>(object, "n"), 4294967296u);
  // 4294967296 is 2^32, one more than the type can hold.
  EXPECT_FALSE(read_member<std::uint32_t>(object, "n").has_value());
  EXPECT_EQ(read_member<std::string>(object, "s"), "x");
  EXPECT_THAT(read_member<bool>(object, "missing").error().reason, HasSubstr("missing field `missing`"));
  EXPECT_EQ(read_member_or<bool>(object, "missing", true), true);
  // The fallback covers an absent member only; a string where a bool belongs is still an error.
  EXPECT_FALSE(read_member_or<bool>(object, "s", true).has_value());
  EXPECT_FALSE(read_member<std::string>(nlohmann::json::array(), "s").has_value());
}

TEST(Record, FixedLengthArraysOfBytes) {
  using Nonce = std::array<std::uint8_t, 12>;
  auto read = read_value<Nonce>(nlohmann::json::parse("[0,1,2,3,4,5,6,7,8,9,10,255]"));
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ((*read)[11], 255);
  std::string text;
  write_value(text, *read);
  EXPECT_EQ(text, "[0,1,2,3,4,5,6,7,8,9,10,255]");
  // The length must be exactly 12 and each element 0 to 255; the index in the reason counts from
  // 0.
  const std::pair<const char*, const char*> refused[] = {
      {"[0,1,2,3,4,5,6,7,8,9,10]", "invalid length 11"},
      {"[0,1,2,3,4,5,6,7,8,9,10,11,12]", "invalid length 13"},
      {"[0,1,2,3,4,5,6,7,8,9,10,256]", "element 11: invalid value: integer `256`"},
      {"[0,1,2,3,4,5,6,7,8,9,10,-1]", "element 11: invalid value: integer `-1`"},
      {R"("AAECAwQFBgcICQoL")", "invalid type: string"},
  };
  for (const auto& [text_in, reason] : refused) {
    SCOPED_TRACE(text_in);
    EXPECT_THAT(read_value<Nonce>(nlohmann::json::parse(text_in)).error().reason, HasSubstr(reason));
  }
}

TEST(CompactWriter, StringEscapingMatchesNlohmannDumpAndReplacesInvalidUtf8) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  std::string out;
  append_json_string(out, all_controls);
  // Backspace, tab, newline, form feed and carriage return have short escapes; the other control
  // characters take the four-digit form with lower-case hex.
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f\"");
  out.clear();
  // The literal is split because the b would otherwise be read as one more hex digit of the
  // escape. The bad byte becomes EF BF BD, which is U+FFFD.
  append_json_string(out, "a\xff" "b");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace tesmora::json
