/*
 * Measures, checks and rewrites UTF-8 text, with ICU supplying the character data. The functions
 * that walk whole characters forwards share next_scalar, which decodes at a byte offset and moves
 * the offset on. The control and bidi tests compare raw bytes instead. The two ICU rewriting
 * functions hand back a copy of their input when ICU reports a failure.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesmora {

namespace {

// Decodes the scalar value starting at `i`; advances `i` past it.
UChar32 next_scalar(std::string_view text, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // An ill-formed sequence sets c to a negative value and still moves pos on, so callers' loops
  // always end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decoding moves a trial offset; begin follows only once the character proves to be white
    // space.
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c;
    // Steps back one character, never before begin, so a text of white space alone ends as an
    // empty view.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), pos, c);
    if (!u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

bool contains_unicode_whitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (u_isUWhiteSpace(next_scalar(text, i))) return true;
  }
  return false;
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_scalar(text, i);
    ++count;
  }
  return count;
}

std::string_view truncate_scalar_values(std::string_view text, std::size_t max_scalars) {
  std::size_t i = 0;
  // The cut falls between characters: "úa" with a limit of 1 keeps both bytes of "ú".
  for (std::size_t n = 0; n < max_scalars && i < text.size(); ++n) next_scalar(text, i);
  return text.substr(0, i);
}

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the bulk of pages and documents, are skipped eight
    // bytes at a time; anything else is decoded scalar by scalar.
    std::uint64_t word;
    if (text.size() - i >= sizeof word) {
      // memcpy, because the offset need not be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + i, sizeof word);
      // ASCII bytes have a clear top bit, so zero means all eight are ASCII and no character is
      // split by the jump.
      if ((word & kHighBits) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (next_scalar(text, i) < 0) return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // i is already past the ill-formed sequence, so each one adds a single replacement character.
    if (next_scalar(bytes, i) < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  // This macro checks nothing, hence the precondition on scalar; the buffer holds the longest
  // form.
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // C2 leads U+0080 to U+00BF, so the second byte decides: C2 85 is a control, C2 A0 is not.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool has_bidi_control(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (byte == 0xd8 && next == 0x9c) return true;  // U+061C
    // The other characters sought take three bytes starting with E2, so the third must exist
    // before it is read.
    if (byte != 0xe2 || i + 2 >= text.size()) continue;
    const auto last = static_cast<unsigned char>(text[i + 2]);
    // Last bytes 8E and 8F are U+200E and U+200F; AA to AE are U+202A to U+202E.
    if (next == 0x80 && (last == 0x8e || last == 0x8f || (last >= 0xaa && last <= 0xae))) return true;
    // E2 81 A6 to E2 81 A9 are U+2066 to U+2069.
    if (next == 0x81 && last >= 0xa6 && last <= 0xa9) return true;
  }
  return false;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unicode_lowercase(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  // Most texts keep their length; a longer result is measured by the first
  // call (U_BUFFER_OVERFLOW_ERROR) and written by the second.
  std::string lowered(text.size(), '\0');
  int32_t written = ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()),
                                         text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU does nothing when handed a failed status, so it is cleared before the retry. "İ" takes
    // two bytes and its lower-case form three: the first call reports 3, the second fills them.
    status = U_ZERO_ERROR;
    lowered.assign(static_cast<std::size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map.get(), lowered.data(), static_cast<int32_t>(lowered.size()), text.data(),
                                   length, &status);
  }
  // A result that exactly fills the buffer leaves only a not-terminated warning, which U_FAILURE
  // does not count.
  if (U_FAILURE(status)) return std::string(text);
  // The result may also be shorter: the three-byte Kelvin sign U+212A becomes "k".
  lowered.resize(static_cast<std::size_t>(written));
  return lowered;
}

std::string unicode_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // Most texts are NFC already; checking is cheaper than rewriting.
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  // Clears a failure left by the check, which would otherwise stop the normaliser.
  status = U_ZERO_ERROR;
  std::string normalised;
  normalised.reserve(text.size());
  icu::StringByteSink<std::string> sink(&normalised);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return normalised;
}

}  // namespace tesmora
