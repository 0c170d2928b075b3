/*
 * Turns the raw bytes of an XML document into UTF-8 text, and refuses bytes that do not fit the
 * chosen encoding instead of patching them. A byte order mark settles the encoding first; failing
 * that, the label in the XML declaration does, and with neither the bytes are read as UTF-8. A
 * label passes through two tables: the first maps it to an encoding name, the second maps that
 * name to an ICU converter or to a decoder written here. Callers can also use the label lookup,
 * the support check and the strict decoder separately. Calls share only constant tables and one
 * regular expression, compiled on first use.
 */
#include "workspace/pohoda/pohoda_xml_encoding.hpp"

#include <unicode/regex.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <array>
#include <cassert>
#include <memory>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_xml_errors.hpp"

namespace tesmora::workspace {

namespace {

namespace msg = pohoda_xml_messages;

// Each encoding of the WHATWG Encoding Standard and the ICU converter that
// decodes it. Three are decoded here: "replacement" refuses every non-empty
// input, "x-user-defined" is a fixed shift of the high half, and ISO-8859-16,
// which ICU's data lacks, is read through the standard's index below.
struct EncodingEntry {
  // The key find_encoding compares exactly, upper and lower case included, so it must be spelled
  // as in the encoding column of kLabels.
  std::string_view name;
  const char* icu_converter;  // nullptr: handled in code or unsupported
};

// A new row with nullptr also needs its own branch in decode_whatwg_strictly:
// can_decode_whatwg_encoding answers true for such a row without trying anything, while the
// decoder would fall through to its final refusal.
constexpr std::array kEncodings{
    EncodingEntry{"UTF-8", "UTF-8"},
    EncodingEntry{"IBM866", "ibm-866_P100-1995"},
    EncodingEntry{"ISO-8859-2", "ISO-8859-2"},
    EncodingEntry{"ISO-8859-3", "ISO-8859-3"},
    EncodingEntry{"ISO-8859-4", "ISO-8859-4"},
    EncodingEntry{"ISO-8859-5", "ISO-8859-5"},
    EncodingEntry{"ISO-8859-6", "ISO-8859-6"},
    EncodingEntry{"ISO-8859-7", "ISO-8859-7"},
    EncodingEntry{"ISO-8859-8", "ISO-8859-8"},
    EncodingEntry{"ISO-8859-8-I", "ISO-8859-8"},  // same bytes; only the display order differs
    EncodingEntry{"ISO-8859-10", "ISO-8859-10"},
    EncodingEntry{"ISO-8859-13", "ISO-8859-13"},
    EncodingEntry{"ISO-8859-14", "ISO-8859-14"},
    EncodingEntry{"ISO-8859-15", "ISO-8859-15"},
    EncodingEntry{"ISO-8859-16", nullptr},  // kIso8859_16High
    EncodingEntry{"KOI8-R", "KOI8-R"},
    EncodingEntry{"KOI8-U", "KOI8-U"},
    EncodingEntry{"macintosh", "macos-0_2-10.2"},
    EncodingEntry{"windows-874", "windows-874-2000"},
    EncodingEntry{"windows-1250", "windows-1250"},
    EncodingEntry{"windows-1251", "windows-1251"},
    EncodingEntry{"windows-1252", "windows-1252"},
    EncodingEntry{"windows-1253", "windows-1253"},
    EncodingEntry{"windows-1254", "windows-1254"},
    EncodingEntry{"windows-1255", "windows-1255"},
    EncodingEntry{"windows-1256", "windows-1256"},
    EncodingEntry{"windows-1257", "windows-1257"},
    EncodingEntry{"windows-1258", "windows-1258"},
    EncodingEntry{"x-mac-cyrillic", "macos-7_3-10.2"},
    EncodingEntry{"GBK", "gb18030"},  // the standard decodes GBK with its gb18030 decoder
    EncodingEntry{"gb18030", "gb18030"},
    EncodingEntry{"Big5", "ibm-1375_P100-2008"},  // Big5 with the HKSCS extension
    EncodingEntry{"EUC-JP", "EUC-JP"},
    EncodingEntry{"ISO-2022-JP", "ISO-2022-JP"},
    EncodingEntry{"Shift_JIS", "windows-31j"},
    EncodingEntry{"EUC-KR", "windows-949-2000"},
    EncodingEntry{"replacement", nullptr},
    EncodingEntry{"UTF-16BE", "UTF-16BE"},
    EncodingEntry{"UTF-16LE", "UTF-16LE"},
    EncodingEntry{"x-user-defined", nullptr},
};

// The standard's labels, lower case, each with its encoding's name.
struct LabelEntry {
  // Must be lower case, because whatwg_encoding_for_label lowers its input before comparing; a
  // capital letter here would make the row unreachable.
  std::string_view label;
  // Must equal a name in kEncodings; with a misspelled one the label would be known but the
  // document refused as unsupported.
  std::string_view encoding;
};

// Several labels may lead to one encoding, and not always to the one they seem to name:
// "iso-8859-1" and "us-ascii" both give windows-1252, and "gb2312" gives GBK, which kEncodings
// then decodes as gb18030. The search takes the first match, so a repeated label further down
// would have no effect.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"}, {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"}, {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// ISO-8859-16 (Latin-10): the code points of bytes 0xA0-0xFF, from the
// standard's index-iso-8859-16. Bytes below 0xA0 are their own code points
// (ASCII and the C1 controls); every byte is mapped.
constexpr std::array<char32_t, 96> kIso8859_16High{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// How much of the input declared_label looks at. A label that is not complete, closing quote
// included, within these bytes goes unseen, and the document is then read as UTF-8.
constexpr std::size_t kSniffWindowBytes = 512;

// Looks up an encoding name, not a label: "windows-1250" is found, "cp1250" is not. The pointer
// refers to the constant table, so it stays valid for the whole run; nullptr means the name is
// unknown.
const EncodingEntry* find_encoding(std::string_view name) {
  for (const auto& entry : kEncodings) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A fixed ASCII set, independent of the locale. Unlike std::isspace it leaves out the vertical
// tab, so a label with one at its edge matches nothing.
bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// x-user-defined: ASCII stays, each byte 0x80-0xFF becomes U+F780 + (byte - 0x80).
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  // U+F780 to U+F7FF take three bytes each in UTF-8, so this covers the worst case without
  // growing.
  out.reserve(bytes.size() * 3);
  // The loop variable has to be unsigned: with a signed char, bytes from 0x80 up would be negative
  // and pass the comparison as ASCII. Byte 0xFF gives 0xF780 + 0x7F = U+F7FF.
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
  return out;
}

// Cannot fail, since the table covers each byte from 0xA0 up. Byte 0xA4 is at index 4 and becomes
// U+20AC, the euro sign.
std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  // An estimate, not a bound: the euro sign and the two double quotation marks in the table need
  // three bytes, and the string grows if they are frequent.
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) append_utf8(out, b < 0xA0 ? b : kIso8859_16High[b - 0xA0]);
  return out;
}

// Strict decoding through an ICU converter: the stop callback ends the
// conversion at the first illegal, unmapped or truncated sequence.
std::optional<std::string> decode_with_icu(const char* converter_name, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  // The smart pointer closes the converter on each return path below; when opening fails the
  // pointer is null and nothing is closed.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(converter_name, &status),
                                                               &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU's default callback writes a substitute character for bad input and carries on, which would
  // let damaged text through as if it had decoded.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return std::nullopt;

  // Every encoding here yields at most one UTF-16 unit per input byte, except
  // that a 4-byte sequence may yield 2; the loop below copes with more anyway.
  std::u16string units(bytes.size() + 16, u'\0');
  // Units written so far, kept as a count and not as a pointer because resizing may move the
  // buffer.
  std::size_t used = 0;
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  for (;;) {
    // Recomputed on each pass from the current buffer, since the previous pass may have
    // reallocated it.
    UChar* target = units.data() + used;
    // ICU functions return at once when handed a failed status, so the overflow of the last pass
    // has to be cleared before resuming.
    status = U_ZERO_ERROR;
    // Moves source and target forward, so a further pass continues where this one stopped.
    // Flushing declares that no more input follows; without it, a sequence cut off at the end
    // would be held back as pending and not reported as an error.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end,
                   nullptr, /*flush=*/true, &status);
    used = static_cast<std::size_t>(target - units.data());
    // A full buffer is the one failure that is not final. The buffer doubles, for example from 116
    // units for 100 input bytes to 232, and keeps what it already holds.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(units.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }

  // Converts in two steps: the first call has no output buffer and only measures, the second
  // writes. Byte 0xE8 in windows-1250 becomes the single unit U+010D, is measured as 2 bytes and
  // written as C4 8D.
  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, units.data(), static_cast<int32_t>(used), &status);
  // Overflow is the expected answer when measuring into a buffer of size zero; other failures are
  // real. Empty text gives only a warning and a length of 0.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(utf8_length), '\0');
  status = U_ZERO_ERROR;
  // The capacity is exactly the measured length, leaving no room for a terminator. ICU reports
  // that as a warning, which U_FAILURE ignores, and std::string keeps its own terminator.
  u_strToUTF8(out.data(), utf8_length, nullptr, units.data(), static_cast<int32_t>(used), &status);
  if (U_FAILURE(status)) return std::nullopt;  // an unpaired surrogate
  return out;
}

// The declaration's encoding label, when the first 512 bytes (decoded as
// UTF-8, invalid sequences replaced) start with an XML declaration naming one.
std::optional<std::string> declared_label(std::string_view bytes) {
  // Compiled once, on the first call; initialisation of a local static is thread-safe. The
  // compiled pattern is constant and can be shared between threads, while each call makes its own
  // matcher. The part [^>]* keeps the search inside the first tag, so an "encoding" attribute
  // further into the document is not taken for the declaration's.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(
            R"re((?i)^\s*<\?xml[^>]*encoding\s*=\s*['"]([^'"]+)['"])re"),
        where, status));
    assert(U_SUCCESS(status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  // Where assertions are disabled, a pattern that failed to compile counts as no declaration,
  // which leaves UTF-8 as the encoding.
  if (!pattern) return std::nullopt;

  // The cut may split a multi-byte character; that does no harm, because this copy is only
  // searched and the real decoding starts again from the bytes. The matcher refers to this string
  // without copying it, so the string has to outlive the matcher.
  const auto window = icu::UnicodeString::fromUTF8(bytes.substr(0, kSniffWindowBytes));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(window, status));
  // The order matters: the matcher may be used only after its creation succeeded, and find can
  // itself fail and set the status.
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  // Group 1 is the text between the quotes: <?xml version="1.0" encoding="windows-1250"?> gives
  // windows-1250. The group needs at least one character, so an empty label counts as none.
  const icu::UnicodeString label = matcher->group(1, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  label.toUTF8String(out);
  return out;
}

}  // namespace

// Trims the label, lowers it and searches kLabels, so " Latin2 " gives ISO-8859-2. An unknown or
// blank label gives nullopt. The returned view points into the constant table, not into the
// argument, and stays valid after the label is gone.
std::optional<std::string_view> whatwg_encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  std::string lower(label);
  for (char& c : lower) {
    // Lowers ASCII letters only, whatever the locale; other bytes stay as they are and then match
    // no label.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kLabels) {
    if (entry.label == lower) return entry.encoding;
  }
  return std::nullopt;
}

// Expects an encoding name as returned by whatwg_encoding_for_label, not a label. The converter is
// opened as a trial, because whether it exists depends on the ICU data available at run time.
bool can_decode_whatwg_encoding(std::string_view encoding) {
  const EncodingEntry* entry = find_encoding(encoding);
  if (!entry) return false;
  if (!entry->icu_converter) return true;  // decoded here
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(entry->icu_converter, &status);
  if (converter) ucnv_close(converter);
  // Warnings, such as one about an ambiguous converter alias, count as success in ICU.
  return U_SUCCESS(status);
}

// Decodes everything or nothing: a single bad sequence gives nullopt, never partial text. An
// unknown encoding name gives nullopt too, so a caller that must tell the two apart asks
// can_decode_whatwg_encoding first, as decode_xml_text does.
std::optional<std::string> decode_whatwg_strictly(std::string_view encoding,
                                                  std::string_view bytes) {
  const EncodingEntry* entry = find_encoding(encoding);
  if (!entry) return std::nullopt;
  // Rows with a converter end here; the names tested below are the ones that have nullptr in
  // kEncodings.
  if (entry->icu_converter) return decode_with_icu(entry->icu_converter, bytes);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  if (encoding == "replacement" && bytes.empty()) return std::string();
  return std::nullopt;
}

// The branches are tried in order, so a byte order mark outranks the declaration: a file that
// starts with EF BB BF and declares windows-1250 is read as UTF-8. The mark itself is removed and
// does not reach the parser as a character.
Result<std::string> decode_xml_text(std::string_view bytes) {
  std::string_view encoding = "UTF-8";
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (auto label = declared_label(bytes)) {
    auto known = whatwg_encoding_for_label(*label);
    // Tells an encoding that cannot be read at all from bytes that do not fit their encoding,
    // which gets the other message below. Labels such as "iso-2022-kr", which map to
    // "replacement", pass this check and end in that second message.
    if (!known || !can_decode_whatwg_encoding(*known)) {
      return fail(pohoda_xml_error(msg::kUnsupportedEncoding));
    }
    // This view refers to the constant table, so it remains valid when the label string is
    // destroyed at the end of this branch.
    encoding = *known;
  }
  auto text = decode_whatwg_strictly(encoding, bytes);
  if (!text) return fail(pohoda_xml_error(msg::kEncodingMismatch));
  return std::move(*text);
}

}  // namespace tesmora::workspace
