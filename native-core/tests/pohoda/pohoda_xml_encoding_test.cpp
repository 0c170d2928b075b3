/*
 * Pins down how a text label becomes an encoding, how bytes become UTF-8 text, and how the two
 * join when an XML file is read. whatwg_encoding_for_label turns a loosely written label into the
 * standard's exact encoding name, or nullopt; decode_whatwg_strictly takes that exact name with
 * the bytes and gives nullopt instead of patched text. decode_xml_text picks the encoding from a
 * byte order mark, then a declaration near the start, then UTF-8 by default, and reports failure
 * as a pohoda_xml error. The tests share no state, so their order does not matter.
 */
#include "workspace/pohoda/pohoda_xml_encoding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::Optional;

// UTF-16 code units of `text` as bytes, little- or big-endian.
std::string utf16_bytes(std::u16string_view text, bool big_endian) {
  std::string out;
  // Walks code units, not characters, so a character beyond U+FFFF comes out as its two
  // surrogates: U+1F600 is D83D DE00, which gives the bytes 3D D8 00 DE in little-endian order.
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    // For Č, U+010C, little-endian gives 0C 01 and big-endian 01 0C. No byte order mark is added,
    // so a case that wants one puts it in front itself.
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

TEST(WhatwgLabels, FindsTheStandardsEncodingForItsLabels) {
  struct Case {
    std::string_view label;
    std::string_view encoding;
  };
  // White space around a label and its letter case do not count, so CP1250 with a space before and
  // a tab after still finds windows-1250. The result is the standard's own spelling, and it can
  // name a wider encoding than the label does: iso-8859-1 gives windows-1252 and gb2312 gives GBK.
  const Case cases[] = {
      {"windows-1250", "windows-1250"}, {" CP1250\t", "windows-1250"},
      {"x-cp1250", "windows-1250"},     {"Latin2", "ISO-8859-2"},
      {"iso_8859-2:1987", "ISO-8859-2"}, {"utf8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},   {"\n\f utf-16 \r", "UTF-16LE"},
      {"UnicodeFFFE", "UTF-16BE"},      {"iso-8859-1", "windows-1252"},
      {"US-ASCII", "windows-1252"},     {"iso-8859-9", "windows-1254"},
      {"gb2312", "GBK"},                {"sjis", "Shift_JIS"},
      {"iso-2022-kr", "replacement"},   {"x-user-defined", "x-user-defined"},
      {"koi8-ru", "KOI8-U"},            {"iso-8859-8-i", "ISO-8859-8-I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    EXPECT_THAT(whatwg_encoding_for_label(c.label), Optional(c.encoding));
  }
}

TEST(WhatwgLabels, RefusesLabelsTheStandardDoesNotKnow) {
  // Close misses: a missing hyphen, an inner space, a non-ASCII letter that
  // Unicode case folding would map to ASCII, a non-breaking space around it.
  for (std::string_view label : {"windows1250", "utf-7", "", "latin 2", "utf-8\u00A0",
                                 "\u212Aoi8-r", "cp-1250", "ebcdic"}) {
    SCOPED_TRACE(std::string(label));
    // An unknown label yields nullopt and not some default. decode_xml_text likewise refuses a
    // file that declares utf-7 and does not fall back to UTF-8.
    EXPECT_EQ(whatwg_encoding_for_label(label), std::nullopt);
  }
}

// The sample is plain ASCII, so the same bytes must come back whichever table does the work. The
// UTF-16 encodings are kept out of the list because they read bytes in pairs, and replacement
// because it refuses non-empty input; for these three only the presence of a decoder is checked.
TEST(WhatwgDecoding, EveryEncodingOfTheStandardHasAWorkingDecoder) {
  const std::string_view ascii_compatible[] = {
      "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
      "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",
      "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16", "KOI8-R",
      "KOI8-U",       "macintosh",    "windows-874",  "windows-1250", "windows-1251",
      "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
      "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",        "gb18030",
      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",    "EUC-KR",
      "x-user-defined"};
  for (std::string_view encoding : ascii_compatible) {
    SCOPED_TRACE(std::string(encoding));
    EXPECT_TRUE(can_decode_whatwg_encoding(encoding));
    EXPECT_THAT(decode_whatwg_strictly(encoding, "<a b=\"1\">x</a>"),
                Optional(std::string("<a b=\"1\">x</a>")));
  }
  EXPECT_TRUE(can_decode_whatwg_encoding("UTF-16LE"));
  EXPECT_TRUE(can_decode_whatwg_encoding("UTF-16BE"));
  EXPECT_TRUE(can_decode_whatwg_encoding("replacement"));
  // Encoding names are taken exactly, unlike labels: the trailing space that
  // whatwg_encoding_for_label would trim makes this name unknown.
  EXPECT_FALSE(can_decode_whatwg_encoding("windows-1250 "));
}

// Every label of the standard, grouped by its encoding, with one non-ASCII
// character of that encoding (a single byte where the encoding has one): each
// label names its encoding, and a file declaring it decodes the character.
// The labels of "replacement" always refuse the file.
TEST(WhatwgDecoding, EveryLabelOfTheStandardDecodes) {
  struct Case {
    std::string_view encoding;
    // Empty only for replacement, which decodes no bytes; the loop below picks its refusal branch
    // by this.
    std::optional<std::string> bytes;
    std::optional<std::string> text;
    std::vector<std::string_view> labels;
  };
  // The samples are non-ASCII because an ASCII one would also pass with the wrong table: Š is A9
  // in ISO-8859-2 but 8A in windows-1250. The UTF-16 samples hold a zero byte and so are built
  // with an explicit length; a plain literal would end at the zero.
  const Case cases[] = {
      {"UTF-8", "\xC3\xA9", "\u00e9",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "\x80", "\u0410",
       {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "\xA9", "\u0160",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "\xA1", "\u0126",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "\xA1", "\u0104",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "\xB0", "\u0410",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "\xC7", "\u0627",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "\xE1", "\u03b1",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "\xE0", "\u05d0",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "\xE0", "\u05d0",
       {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "\xA1", "\u0104",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "\xC0", "\u0104",
       {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "\xA1", "\u1e02",
       {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "\xA4", "\u20ac",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "\xAA", "\u0218",
       {"iso-8859-16"}},
      {"KOI8-R", "\xC1", "\u0430",
       {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "\xA4", "\u0454",
       {"koi8-ru", "koi8-u"}},
      {"macintosh", "\x8E", "\u00e9",
       {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "\xA1", "\u0e01",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "\x8A", "\u0160",
       {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "\xC0", "\u0410",
       {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "\x80", "\u20ac",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "\xE1", "\u03b1",
       {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "\xD0", "\u011e",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "\xE0", "\u05d0",
       {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "\xC7", "\u0627",
       {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "\xC0", "\u0104",
       {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "\xC3", "\u0102",
       {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "\x80", "\u0410",
       {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK", "\xB0\xA1", "\u554a",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "\xB0\xA1", "\u554a",
       {"gb18030"}},
      {"Big5", "\xA4@", "\u4e00",
       {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "\xA4\xA2", "\u3042",
       {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "\x1B$B$\"\x1B(B", "\u3042",
       {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "\xB1", "\uff71",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "\xB0\xA1", "\uac00",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement", std::nullopt, std::nullopt,
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", std::string("\0\xE9", 2), "\u00e9",
       {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", std::string("\xE9\0", 2), "\u00e9",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "\x80", "\uf780",
       {"x-user-defined"}},
  };
  // Counts the labels really visited, so that one dropped from the table is noticed by the check
  // at the end and does not just go untested.
  std::size_t labels = 0;
  for (const auto& c : cases) {
    for (std::string_view label : c.labels) {
      SCOPED_TRACE(std::string(label));
      ++labels;
      // Asserted, since after a wrong lookup the decode through the declaration would only fail
      // again for the same reason.
      ASSERT_THAT(whatwg_encoding_for_label(label), Optional(c.encoding));
      const std::string declaration = "<?xml version=\"1.0\" encoding=\"" + std::string(label) + "\"?>";
      // The body is plain ASCII, so the label alone causes the refusal. The label is a known one,
      // which is why the message is about mismatching bytes and not about an unsupported encoding.
      if (!c.bytes) {
        auto refused = decode_xml_text(declaration + "<a>x</a>");
        ASSERT_THAT(refused, FailsWith("pohoda_xml"));
        EXPECT_EQ(refused.error().message, "The XML bytes do not match its declared text encoding.");
        continue;
      }
      // Decodes the bare sample first. A failure here points at the decoder; a failure only in the
      // check below points at how the label is read from the file.
      EXPECT_EQ(decode_whatwg_strictly(c.encoding, *c.bytes), c.text);
      // A UTF-16 file cannot declare itself in ASCII, so only the others are
      // read through their declaration.
      if (c.encoding.starts_with("UTF-16")) continue;
      // The sample sits between ASCII tags. The ISO-2022-JP one ends with ESC ( B, which switches
      // back to ASCII; without it the closing tag would be read as two-byte characters.
      EXPECT_THAT(decode_xml_text(declaration + "<a>" + *c.bytes + "</a>"),
                  Optional(declaration + "<a>" + *c.text + "</a>"));
    }
  }
  // The sum over the groups, 6 for UTF-8, 4 for IBM866 and so on. Adding a label to the table
  // means changing this number too.
  EXPECT_EQ(labels, 228u);
}

// One bad sequence costs the whole input: the result is nullopt, not text with U+FFFD in it. A
// leading mark is ordinary data at this level; decode_xml_text is the one that consumes it.
TEST(WhatwgDecoding, DecodesStrictlyWithoutReplacementOrMarkDetection) {
  struct Case {
    const char* why;
    std::string_view encoding;
    std::string bytes;
    // A refusal is nullopt and differs from empty text: replacement gives an empty string for
    // empty input but nullopt for <a/>.
    std::optional<std::string> text;
  };
  // C0 80 spells U+0000 in two bytes where one is enough, ED A0 80 would be the surrogate U+D800,
  // and F4 90 80 80 would be 110000 hex, one past the last code point. B9 BE is šž in ISO-8859-2
  // but ąľ in windows-1250, so mixing up the two succeeds and only the letters show it. The
  // literal with the UTF-8 mark is split before its a, because \xBFa would be read as one long hex
  // escape.
  const Case cases[] = {
      {"Czech and Slovak capitals and smalls in windows-1250", "windows-1250",
       "\x8A\x9A\x8E\x9E\x8D\x9D\xC8\xE8\xD8\xF8\xBC\xBE\xC5\xE5\xD4\xF4\xD9\xF9",
       "ŠšŽžŤťČčŘřĽľĹĺÔôŮů"},
      {"the same letters sit elsewhere in ISO-8859-2", "ISO-8859-2",
       "\xA9\xB9\xAE\xBE\xAB\xBB\xC8\xE8\xA5\xB5", "ŠšŽžŤťČčĽľ"},
      {"windows-1250 bytes read as ISO-8859-2 are other letters", "ISO-8859-2", "\xB9\xBE",
       "šž"},
      {"and the other way round", "windows-1250", "\xB9\xBE", "ąľ"},
      {"windows-1250 maps its unused bytes to C1 controls", "windows-1250", "\x81\x98",
       "\u0081\u0098"},
      {"windows-1253 leaves 0xD2 unmapped", "windows-1253", "a\xD2", std::nullopt},
      {"windows-1252 serves Latin-1 labels", "windows-1252", "\x80\xE9", "€é"},
      {"UTF-8 four-byte sequence", "UTF-8", "\xF0\x9F\x98\x80", "\U0001F600"},
      {"UTF-8 overlong NUL", "UTF-8", std::string("\xC0\x80", 2), std::nullopt},
      {"UTF-8 encoded surrogate", "UTF-8", "\xED\xA0\x80", std::nullopt},
      {"UTF-8 above U+10FFFF", "UTF-8", "\xF4\x90\x80\x80", std::nullopt},
      {"UTF-8 truncated at the end", "UTF-8", "ok\xC4", std::nullopt},
      {"UTF-8 keeps a byte order mark as text", "UTF-8", "\xEF\xBB\xBF" "a", "\uFEFF" "a"},
      {"UTF-16LE", "UTF-16LE", utf16_bytes(u"Čau ľudia", false), "Čau ľudia"},
      {"UTF-16BE", "UTF-16BE", utf16_bytes(u"Čau ľudia", true), "Čau ľudia"},
      {"UTF-16LE surrogate pair", "UTF-16LE", utf16_bytes(u"\U0001F600", false), "\U0001F600"},
      {"UTF-16LE keeps a byte order mark as text", "UTF-16LE", "\xFF\xFE" "a" + std::string(1, '\0'),
       "\uFEFF" "a"},
      {"UTF-16LE odd length", "UTF-16LE", std::string("a\0b", 3), std::nullopt},
      {"UTF-16BE unpaired high surrogate", "UTF-16BE", std::string("\xD8\x00\x00" "a", 4),
       std::nullopt},
      {"UTF-16LE unpaired low surrogate", "UTF-16LE", std::string("\x00\xDC", 2), std::nullopt},
      {"x-user-defined shifts the high half", "x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
      {"replacement refuses any byte", "replacement", "<a/>", std::nullopt},
      {"replacement of nothing is nothing", "replacement", "", ""},
      {"an encoding the standard does not have", "EBCDIC", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(decode_whatwg_strictly(c.encoding, c.bytes), c.text);
  }
}

// The label bogus serves as a probe: a declaration that is seen would make the call fail as
// unsupported, so success proves that it was passed over.
TEST(XmlTextDecoding, FixesTheEncodingByMarkThenDeclarationThenUtf8) {
  // Comes back unchanged in the expected text. The result is UTF-8 although its declaration still
  // names windows-1250, so it must not be decoded a second time by that name.
  const std::string declaration_1250 = R"(<?xml version="1.0" encoding="windows-1250"?>)";
  const std::string spaces_600(600, ' ');
  // A declaration that starts inside the first 512 bytes but ends after them.
  std::string straddling(480, ' ');
  // The declaration is 38 bytes long and covers bytes 480 to 517, so its closing ?> lies just past
  // the 512 bytes that are searched.
  straddling += R"(<?xml version="1.0" encoding="bogus"?><a/>)";
  struct Case {
    const char* why;
    std::string bytes;
    std::string text;
  };
  // A byte order mark is dropped from the text, while white space before a declaration is kept.
  // Raw and ordinary literals are joined where a byte such as B9 is needed, since a raw literal
  // leaves escapes as they are.
  const Case cases[] = {
      {"a UTF-8 mark wins over a windows-1250 declaration",
       "\xEF\xBB\xBF" + declaration_1250 + "<a>č</a>", declaration_1250 + "<a>č</a>"},
      {"a declaration names windows-1250", declaration_1250 + "<a>\xE8</a>",
       declaration_1250 + "<a>č</a>"},
      {"the label is matched in any letter case, quotes single, spaces around =",
       "<?xml version='1.0' ENCODING = 'WINDOWS-1250' ?><a>\x9E</a>",
       "<?xml version='1.0' ENCODING = 'WINDOWS-1250' ?><a>ž</a>"},
      {"white space before the declaration", "\n  " + declaration_1250 + "<a>\xE8</a>",
       "\n  " + declaration_1250 + "<a>č</a>"},
      {"ISO-8859-2 by its label latin2",
       R"(<?xml version="1.0" encoding="latin2"?><a>)" "\xB9</a>",
       R"(<?xml version="1.0" encoding="latin2"?><a>)" "š</a>"},
      {"a UTF-16LE mark", "\xFF\xFE" + utf16_bytes(u"<a>Čo?</a>", false), "<a>Čo?</a>"},
      {"a UTF-16BE mark", "\xFE\xFF" + utf16_bytes(u"<a>Čo?</a>", true), "<a>Čo?</a>"},
      {"no declaration: UTF-8", "<a>ľ</a>", "<a>ľ</a>"},
      {"a declaration after 512 bytes of white space is not seen",
       spaces_600 + R"(<?xml version="1.0" encoding="bogus"?><a/>)",
       spaces_600 + R"(<?xml version="1.0" encoding="bogus"?><a/>)"},
      {"a declaration that does not lie wholly within 512 bytes is not seen", straddling,
       straddling},
      {"a declaration after other markup is not seen", R"(<a/><?xml encoding="bogus"?>)",
       R"(<a/><?xml encoding="bogus"?>)"},
      {"an encoding pseudo-attribute after the first > is not seen",
       R"(<?xml version="1.0"?><a encoding="bogus"/>)",
       R"(<?xml version="1.0"?><a encoding="bogus"/>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto text = decode_xml_text(c.bytes);
    // Asserted before the text is taken out below, because a failed result holds none.
    ASSERT_THAT(text, Succeeds());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(XmlTextDecoding, RefusesUnknownLabelsAndBytesThatDoNotMatch) {
  const std::string unsupported = "The XML declares an unsupported text encoding.";
  const std::string mismatch = "The XML bytes do not match its declared text encoding.";
  struct Case {
    const char* why;
    std::string bytes;
    std::string message;
  };
  // E8 opens a three-byte UTF-8 sequence that the following < cannot continue, so it fails where
  // nothing is declared. After a UTF-8 mark the declared windows-1250 is not tried as a fallback,
  // though it would fit. The last sample has three bytes after its mark, which is one and a half
  // UTF-16 units.
  const Case cases[] = {
      {"an unknown label", R"(<?xml version="1.0" encoding="utf-7"?><a/>)", unsupported},
      {"windows-1250 bytes without a declaration", "<a>\xE8</a>", mismatch},
      {"windows-1250 bytes after a UTF-8 mark that overrides their declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\xE8</a>", mismatch},
      {"a label the standard maps to replacement",
       R"(<?xml version="1.0" encoding="iso-2022-kr"?><a/>)", mismatch},
      {"a UTF-16LE mark with an odd byte count", std::string("\xFF\xFE<\0a", 5), mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto text = decode_xml_text(c.bytes);
    ASSERT_THAT(text, FailsWith("pohoda_xml"));
    // Both causes share the code pohoda_xml, so only the message tells an unknown label from bytes
    // that do not fit.
    EXPECT_EQ(text.error().message, c.message);
  }
}

}  // namespace
}  // namespace tesmora::workspace
