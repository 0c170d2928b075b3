/*
 * Reduces outside text to characters that cannot change the meaning of a request path or a file
 * name. The functions keep no state and judge letters and digits by ASCII range, so the locale has
 * no influence.
 */
#include "tavrimeno/sync_text.hpp"

#include "core/text.hpp"

namespace tesmora::tavrimeno {

namespace {

constexpr std::size_t kMaxStemCharacters = 90;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '_' || c == '~') {
      out.push_back(c);
      continue;
    }
    // Where char is signed, a byte such as 0xC3 is negative and its shift would index kHex out of
    // range; as unsigned it gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

std::string safe_file_stem(std::string_view text) {
  // Each ill-formed byte becomes one U+FFFD, so it counts as one character.
  const std::string valid = to_utf8_lossy(text);
  const std::string_view kept = truncate_scalar_values(valid, kMaxStemCharacters);
  std::string out;
  out.reserve(kept.size());
  for (const char c : kept) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (!is_continuation_byte(c)) {
      // "é" is the bytes C3 A9: C3 adds the "_" and A9 is passed over, so 90 characters give at
      // most 90 bytes.
      out.push_back('_');  // one per character: its continuation bytes add nothing
    }
  }
  if (out.empty()) return "document";
  return out;
}

}  // namespace tesmora::tavrimeno
