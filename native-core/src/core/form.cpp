/*
 * Parses form text into decoded pairs and writes it back, either as single encoded strings or as a
 * whole body in a SecretString. Parsing accepts any input and repairs it, so a malformed escape or
 * byte sequence never makes it fail.
 */
#include "core/form.hpp"

#include "core/text.hpp"

namespace tesmora {

namespace {

// "+" as space, then percent-decoding; a "%" not followed by two hexadecimal
// digits stays as it is.
std::string decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+". The result is not scanned again, so it does
      // not turn into a space, and "%2541" gives "%41" rather than "A".
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const auto name = piece.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after the split, so "a%26b=1" is one pair named "a&b". UTF-8 is repaired last
    // because one character may span several escapes, as in "%C3%A9". Repeated names stay as
    // separate pairs.
    pairs.emplace_back(to_utf8_lossy(decode_bytes(name)), to_utf8_lossy(decode_bytes(value)));
  }
  return pairs;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xE9 shifts to index 14 and gives "%E9"; a negative char
  // would index before kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

SecretString secret_form_body(std::span<const std::pair<std::string_view, std::string_view>> fields) {
  SecretString form;
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form.append("&");
    std::string encoded = form_urlencode(name);
    form.append(encoded);
    wipe_string(encoded);
    form.append("=");
    encoded = form_urlencode(value);
    form.append(encoded);
    wipe_string(encoded);
  }
  return form;
}

}  // namespace tesmora
