#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesmora {
namespace {

TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  struct Case {
    char32_t scalar;
    std::string bytes;
  };
  const Case cases[] = {
      {U'\u0001', "\x01"},         {U'\u007F', "\x7F"},         {U'\u0080', "\xC2\x80"},
      {U'\u07FF', "\xDF\xBF"},     {U'\u0800', "\xE0\xA0\x80"}, {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"}, {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    std::string out = "x";
    append_utf8(out, c.scalar);
    EXPECT_EQ(out, "x" + c.bytes);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(HasBidiControl, FindsEachFormattingCharacterAndNothingElse) {
  for (const char* text : {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "a\u202Eb",
                           "\u2066", "\u2067", "\u2068", "x\u2069"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(has_bidi_control(text));
  }
  for (const char* text : {"", "plain", "\u061B\u061D", "\u200D\u2010", "\u2029\u202F", "\u2065\u206A",
                           "\u05D0\u05D1 Hebrew", "\xE2\x80", "\xE2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(has_bidi_control(text));
  }
}

TEST(UnicodeLowercase, UsesTheFullRootMapping) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"PRE\u010cO FAKT\u00daRA", "pre\u010do fakt\u00fara"},
      {"\u0130", "i\u0307"},  // one character becomes two
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},  // final sigma
      {"", ""},
      {"already lower 12", "already lower 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_lowercase(c.text), c.lower);
  }
}

TEST(UnicodeNfc, ComposesCanonicallyAndKeepsComposedText) {
  struct Case {
    const char* text;
    const char* nfc;
  };
  const Case cases[] = {
      {"faktu\u0301ra", "fakt\u00fara"},                  // Latin base letter and acute
      {"\u0438\u0306\u043e\u0433\u0443\u0440\u0442", "\u0439\u043e\u0433\u0443\u0440\u0442"},  // Cyrillic short i
      {"\u1112\u1161\u11ab", "\ud55c"},                    // Hangul jamo become one syllable
      {"q\u0303", "q\u0303"},                              // no precomposed form: unchanged
      {"a\u0323\u0302", "\u1ead"},                         // marks in canonical order
      {"fakt\u00fara", "fakt\u00fara"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_nfc(c.text), c.nfc);
  }
}

}  // namespace
}  // namespace tesmora
