// Table-driven in both directions, writing straight into the result.
// Encoding turns each 12 bits into two characters with one lookup. Decoding
// checks the alphabet, the padding and the padding bits in the same pass
// that produces the bytes (OpenSSL's EVP_DecodeBlock is lenient, so it would
// need a separate checking pass).
#include "core/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tesmora {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 0x3F]};
  return table;
}();

// A group of four characters decodes to three bytes, held little-endian in
// the low 24 bits of a word: the table for the character at place k of the
// group gives its sextet already shifted to where it lands. A character
// outside the alphabet gives kBad in every table, which sets bits above the
// low 24, so one test after OR-ing the four lookups checks the whole group.
constexpr std::uint32_t kBad = 0x01FFFFFF;

using GroupTable = std::array<std::uint32_t, 256>;

template <int Place>
constexpr GroupTable make_group_table() {
  GroupTable table{};
  table.fill(kBad);
  for (std::uint32_t s = 0; s < kAlphabet.size(); ++s) {
    std::uint32_t bits = 0;
    if constexpr (Place == 0) bits = s << 2;                               // byte 0, high 6 bits
    if constexpr (Place == 1) bits = (s >> 4) | ((s & 0x0F) << 12);        // byte 0 low 2, byte 1 high 4
    if constexpr (Place == 2) bits = ((s >> 2) << 8) | ((s & 0x03) << 22);  // byte 1 low 4, byte 2 high 2
    if constexpr (Place == 3) bits = s << 16;                              // byte 2, low 6 bits
    table[static_cast<unsigned char>(kAlphabet[s])] = bits;
  }
  return table;
}

constexpr GroupTable kPlace0 = make_group_table<0>();
constexpr GroupTable kPlace1 = make_group_table<1>();
constexpr GroupTable kPlace2 = make_group_table<2>();
constexpr GroupTable kPlace3 = make_group_table<3>();

// The three bytes of the group at `in` in the low 24 bits, or a value with
// higher bits set when a character is outside the alphabet.
inline std::uint32_t decode_group(const unsigned char* in) {
  return kPlace0[in[0]] | kPlace1[in[1]] | kPlace2[in[2]] | kPlace3[in[3]];
}

// Decodes canonical `text` (a non-zero multiple of 4 long, `padding` "="
// at its end) into `out`, which holds exactly the decoded length; false when
// a character is outside the alphabet or a padding bit is set.
bool decode_canonical(std::string_view text, std::size_t padding, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  // Every full group but the last writes four bytes at once: the fourth
  // lands on the next group's first byte, which that group overwrites.
  std::uint32_t invalid = 0;
  std::size_t g = 0;
  for (; g + 1 < groups; ++g) {
    const std::uint32_t word = decode_group(in + 4 * g);
    invalid |= word;
    std::memcpy(out + 3 * g, &word, 4);
  }
  if ((invalid & ~0xFFFFFFu) != 0) return false;
  const unsigned char* last = in + 4 * g;
  char* tail = out + 3 * g;
  if (padding == 0) {
    const std::uint32_t word = decode_group(last);
    if (word > 0xFFFFFF) return false;
    tail[0] = static_cast<char>(word);
    tail[1] = static_cast<char>(word >> 8);
    tail[2] = static_cast<char>(word >> 16);
    return true;
  }
  // "xx==" carries one byte and "xxx=" two; the bits of the last data
  // character that fall into the padding must be zero.
  const std::uint32_t word = padding == 2 ? kPlace0[last[0]] | kPlace1[last[1]]
                                          : kPlace0[last[0]] | kPlace1[last[1]] | kPlace2[last[2]];
  if (word > 0xFFFFFF) return false;
  const std::uint32_t spilled = padding == 2 ? word & 0xFFFF00 : word & 0xFF0000;
  if (spilled != 0) return false;
  tail[0] = static_cast<char>(word);
  if (padding == 1) tail[1] = static_cast<char>(word >> 8);
  return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* out = text.data();
  const std::size_t whole = bytes.size() / 3;
  for (std::size_t g = 0; g < whole; ++g, in += 3, out += 4) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[group & 0xFFF].data(), 2);
  }
  switch (bytes.size() % 3) {
    case 1:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[(in[0] & 0x03) << 4];
      out[2] = '=';
      out[3] = '=';
      break;
    case 2:
      out[0] = kAlphabet[in[0] >> 2];
      out[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
      out[2] = kAlphabet[(in[1] & 0x0F) << 2];
      out[3] = '=';
      break;
    default:
      break;
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  const std::size_t size = 3 * (text.size() / 4) - padding;
  std::string bytes(size, '\0');
  if (!decode_canonical(text, padding, bytes.data())) return std::nullopt;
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
