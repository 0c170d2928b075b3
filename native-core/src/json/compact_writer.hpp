// Compact JSON text for records written in their declared member order.
//
// Strings follow one escaping rule everywhere (it is nlohmann's dump() with
// ensure_ascii off, which this file reuses): quotation mark and backslash
// escaped with a backslash; U+0008, U+0009, U+000A, U+000C, U+000D as \b,
// \t, \n, \f, \r; every other character below U+0020 as \u00 and two
// lower-case hexadecimal digits; everything else, "/" and non-ASCII text
// included, written unescaped as UTF-8. Bytes that are not valid UTF-8 are
// written as U+FFFD, so writing never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` compactly: object members in the value's own (ascending)
// key order, integers in decimal, other numbers in the shortest form that
// reads back to the same double.
void append_json_value(std::string& out, const nlohmann::json& value);

// append_json_value into a new text.
std::string to_compact_json(const nlohmann::json& value);

// The text of to_compact_json(value) as consecutive pieces, for writing
// large values out without copying them once more: strings of at least
// kMinReferencedBytes that need no escaping are referenced inside `value`,
// which must outlive this object and stay unchanged; the rest is kept here.
class CompactJsonPieces {
 public:
  static constexpr std::size_t kMinReferencedBytes = 64 * 1024;

  explicit CompactJsonPieces(const nlohmann::json& value);
  // In order; their concatenation is to_compact_json(value).
  std::vector<std::string_view> pieces() const;

 private:
  void append(const nlohmann::json& value);
  void end_owned_piece();

  struct Piece {
    const char* referenced = nullptr;  // null: [offset, offset + size) of text_
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::string text_;
  std::size_t owned_from_ = 0;  // start of the owned piece being built
  std::vector<Piece> pieces_;
};

// Decimal digits, "-" first when negative.
void append_decimal(std::string& out, std::uint64_t value);
void append_decimal(std::string& out, std::int64_t value);

}  // namespace tesmora::json
