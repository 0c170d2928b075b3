// OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock do the conversion. EVP_DecodeBlock
// is lenient (it trims white space, counts padding as zero bytes and does not
// look at padding bits), so the text is checked against the canonical form
// first and the padding bytes are dropped after.
#include "core/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>

namespace tesmora {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of every byte, -1 for bytes outside the alphabet.
constexpr std::array<signed char, 256> kSextets = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}();

int sextet(char c) { return kSextets[static_cast<unsigned char>(c)]; }

bool is_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  const std::size_t data_chars = text.size() - padding;
  for (std::size_t i = 0; i < data_chars; ++i) {
    if (sextet(text[i]) < 0) return false;
  }
  // The bits of the last data character that fall into padding must be 0:
  // with "==" its low 4 bits, with "=" its low 2 bits.
  if (padding == 2 && (sextet(text[data_chars - 1]) & 0x0F) != 0) return false;
  if (padding == 1 && (sextet(text[data_chars - 1]) & 0x03) != 0) return false;
  return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; larger inputs go in pieces of whole
  // 3-byte groups.
  constexpr std::size_t kChunk = 3 * (1u << 28);
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < bytes.size()) {
    const std::size_t n = std::min(kChunk, bytes.size() - in);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                        reinterpret_cast<const unsigned char*>(bytes.data() + in),
                                        static_cast<int>(n));
    in += n;
    out += static_cast<std::size_t>(written);
  }
  text.resize(out);
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!is_canonical(text)) return std::nullopt;
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::string bytes(3 * (text.size() / 4), '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // The standard text with the same sextets, padded; base64_decode then
  // checks the alphabet and that the bits beyond the data are zero.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return base64_decode(standard);
}

}  // namespace tesmora
