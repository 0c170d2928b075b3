#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace tesmora {
namespace {

TEST(Helpers, HexKeepsLeadingZerosAndIsLowercase) {
  std::array<unsigned char, 32> bytes{};
  bytes[0] = 0x00;
  bytes[1] = 0x0f;
  bytes[2] = 0xAB;
  bytes[31] = 0xff;
  const auto text = hex_lower(bytes);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 6), "000fab");
  EXPECT_EQ(text.substr(62), "ff");
}

TEST(Helpers, Rfc3339TruncatesMilliseconds) {
  using namespace std::chrono;
  const auto base = sys_days{year{2026} / 3 / 9} + hours{7} + minutes{5} + seconds{4};
  struct Case {
    system_clock::duration offset;
    const char* text;
  };
  const Case cases[] = {
      {milliseconds{7}, "2026-03-09T07:05:04.007Z"},
      {microseconds{999900}, "2026-03-09T07:05:04.999Z"},
      {nanoseconds{0}, "2026-03-09T07:05:04.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = format_rfc3339(time_point_cast<system_clock::duration>(base) + c.offset);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 24u);
  }
  EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(Helpers, UnixSecondsDropFractionsAndClampBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds{1999}), 1u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds{5}), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{} - milliseconds{1}), 0u);
  EXPECT_GT(unix_now(), 1700000000u);
}

TEST(Helpers, JsonStrGivesEmptyTextUnlessMemberIsString) {
  EXPECT_EQ(json_str(nlohmann::json{{"name", "x"}}, "name"), "x");
  EXPECT_EQ(json_str(nlohmann::json{{"name", 5}}, "name"), "");
  EXPECT_EQ(json_str(nlohmann::json{{"other", "x"}}, "name"), "");
  EXPECT_EQ(json_str(nlohmann::json("name"), "name"), "");
  EXPECT_EQ(json_str(nlohmann::json(nullptr), "name"), "");
}

TEST(Helpers, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Error, ValueFormIsExactlyCodeThenMessage) {
  EXPECT_EQ(error_to_value(io_error()).dump(),
            R"({"code":"io_error","message":"Operazione sui file locali non riuscita."})");
  EXPECT_EQ(storage_error().message, "Operazione sull\u2019archivio locale non riuscita.");
  EXPECT_EQ(invalid_data().code, "invalid_data");
  EXPECT_EQ(random_unavailable().message, "Generatore sicuro non disponibile.");
}

}  // namespace
}  // namespace tesmora

#include "core/text.hpp"

namespace tesmora {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndCountsScalarValues) {
  // U+00A0 no-break space and U+3000 ideographic space are White_Space.
  EXPECT_EQ(trim_unicode_whitespace("\u00a0 \t\u3000Čaj\n\u2003"), "Čaj");
  EXPECT_EQ(trim_unicode_whitespace(" \u00a0 "), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(count_scalar_values("Čaj"), 3u);
  EXPECT_EQ(count_scalar_values("\U0001F600x"), 2u);
  EXPECT_EQ(truncate_scalar_values("ščť", 2), "šč");
  EXPECT_EQ(truncate_scalar_values("ab", 5), "ab");
  EXPECT_TRUE(is_valid_utf8("Čaj"));
  EXPECT_FALSE(is_valid_utf8("\xc4"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

TEST(Text, Utf8CheckFindsAFaultAnywhereInLongAsciiRuns) {
  // ASCII is skipped in blocks: put each sequence at every offset of the
  // blocks around it, whole or cut short at the end.
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    const std::string after(19 - at, 'b');
    EXPECT_TRUE(is_valid_utf8(before + "\u010c\U0001F600" + after));
    EXPECT_FALSE(is_valid_utf8(before + "\xff" + after));
    EXPECT_FALSE(is_valid_utf8(before + "\xe2\x80" + after));  // a three-byte sequence missing its last byte
    EXPECT_FALSE(is_valid_utf8(before + "\xe2\x80"));
  }
}

TEST(Text, LossyUtf8ReplacesEachIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"/home/Čaj", "/home/Čaj"},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xc4", "\uFFFD"},                       // cut short at the end
      {"\xe2\x82x", "\uFFFDx"},                // a maximal subpart is one replacement
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace tesmora
