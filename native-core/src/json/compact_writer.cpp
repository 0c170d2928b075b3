#include "json/compact_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tesmora::json {

namespace {

constexpr auto kReplaceInvalid = nlohmann::json::error_handler_t::replace;

// Printable ASCII other than quotation mark and backslash: the bytes the
// escaping rule writes as they are. Checked in blocks with no early exit
// inside a block, so the compiler can vectorise the inner loop: a file's
// Base64 text runs to megabytes.
bool needs_no_escape(std::string_view text) {
  constexpr std::size_t kBlock = 4096;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t start = 0; start < text.size(); start += kBlock) {
    const std::size_t end = std::min(text.size(), start + kBlock);
    unsigned char escape = 0;
    for (std::size_t i = start; i < end; ++i) {
      const unsigned c = bytes[i];
      // c - 0x20 wraps around for bytes below 0x20.
      escape |= static_cast<unsigned char>((c - 0x20u > 0x5eu) | (c == '"') | (c == '\\'));
    }
    if (escape) return false;
  }
  return true;
}

// The escape of an ASCII byte that needs one (below U+0020, quotation mark,
// backslash), as nlohmann's dump() writes it.
void append_escaped_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
}

// True when one of the eight bytes of `word` is below 0x20, a quotation
// mark or a backslash (each test is exact: nonzero only on a real match).
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

void append_string_value(std::string& out, std::string_view text) {
  if (needs_no_escape(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  if (!is_valid_utf8(text)) {
    // nlohmann's serializer decides what replaces bytes that are not UTF-8.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/false, kReplaceInvalid);
    return;
  }
  // Valid UTF-8: every byte of a multi-byte character is 0x80 or above and
  // is written as it is, so only the few ASCII bytes below need escaping,
  // and the runs between them are copied whole, found eight bytes at a
  // time (note bodies run to megabytes in a search reply).
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size;) {
    if (size - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if (!word_needs_escape(word)) {
        i += sizeof word;
        continue;
      }
    }
    const unsigned char c = bytes[i++];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - 1 - run));
    append_escaped_byte(out, c);
    run = i;
  }
  out.append(text.substr(run));
  out += '"';
}

// Scalars other than strings, as dump() writes them; integers and literals
// directly, since a reply holds thousands of them and each dump() sets up a
// serializer of its own.
void append_scalar(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: append_decimal(out, value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: append_decimal(out, value.get<std::uint64_t>()); return;
    default: out += value.dump(-1, ' ', /*ensure_ascii=*/false, kReplaceInvalid);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string_value(out, text); }

// The same text as nlohmann's dump(), built here so that long strings that
// need no escaping (Base64 file content) are copied in one piece instead of
// going through the serializer byte by byte.
void append_json_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      append_string_value(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string_value(out, key);
        out += ':';
        append_json_value(out, member);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, element);
      }
      out += ']';
      return;
    }
    default:
      append_scalar(out, value);
  }
}

std::string to_compact_json(const nlohmann::json& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

CompactJsonPieces::CompactJsonPieces(const nlohmann::json& value) {
  append(value);
  end_owned_piece();
}

void CompactJsonPieces::end_owned_piece() {
  if (text_.size() > owned_from_) pieces_.push_back({nullptr, owned_from_, text_.size() - owned_from_});
  owned_from_ = text_.size();
}

// Walks like append_json_value, moving long plain strings out of the text.
void CompactJsonPieces::append(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() < kMinReferencedBytes || !needs_no_escape(text)) {
        append_string_value(text_, text);
        return;
      }
      text_ += '"';
      end_owned_piece();
      pieces_.push_back({text.data(), 0, text.size()});
      text_ += '"';
      return;
    }
    case nlohmann::json::value_t::object: {
      text_ += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) text_ += ',';
        first = false;
        append_string_value(text_, key);
        text_ += ':';
        append(member);
      }
      text_ += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      text_ += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) text_ += ',';
        first = false;
        append(element);
      }
      text_ += ']';
      return;
    }
    default:
      append_json_value(text_, value);
  }
}

std::vector<std::string_view> CompactJsonPieces::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(pieces_.size());
  for (const auto& piece : pieces_) {
    out.emplace_back(piece.referenced ? piece.referenced : text_.data() + piece.offset, piece.size);
  }
  return out;
}

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_decimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace tesmora::json
