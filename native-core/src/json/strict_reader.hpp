// The strict JSON reader: RFC 8259 text parsed into a generic value with the
// rules that records read from files and peers need, which nlohmann's own
// parser does not keep:
//   - a key given twice in one object is refused (nlohmann keeps the last);
//   - nesting is capped by the caller: `max_depth` arrays and objects inside
//     one another are read, one more is refused (a scalar document has depth 0,
//     `[]` depth 1, `[[]]` depth 2);
//   - number kinds stay apart: `1` is number_unsigned, `-1` and `-0` are
//     number_integer, `1.0` and `1e0` are number_float; an integer outside the
//     64-bit ranges becomes number_float (its literal has no fraction);
//   - only JSON white space may follow the document; a second document, a
//     comma or any other byte is refused; a byte-order mark is refused;
//   - strings must be valid UTF-8 and escapes must not leave a lone
//     surrogate.
// Failures are a `ReadError` whose reason text is for developers only:
// callers turn it into their own `Error` and drop the text.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

// Why a strict read failed, e.g. "duplicate field `name`".
struct ReadError {
  std::string reason;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_fail(std::string reason) {
  return std::unexpected(ReadError{std::move(reason)});
}

// The nesting cap for records and for request data read from outside
// (pages, framed modules, phones, the review server): 128 levels or more are
// refused. Values read under it are shallow enough for the recursive
// writers, copies and comparisons of nlohmann to handle safely.
inline constexpr std::size_t kMaxRecordDepth = 127;

// The whole of `text` as one value, or the first rule it breaks.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth);

// Where a streamed list element stands in a document of lists: the element
// `index` of the list that is the top object's member `key`, or, when the top
// value is an array, the list at `position` of that array (`key` empty).
// `list_size` is how many elements the list holds when the reader knows it
// before handing them out (so the caller can make room for them), else 0.
struct ListElementPlace {
  bool in_object = false;
  std::string_view key;
  std::size_t position = 0;
  std::size_t index = 0;
  std::size_t list_size = 0;
};

// Called once for each complete element of a list that stands directly in
// the top value, in document order. It may take the element (moving it out)
// and answer true, so the element is not kept in the returned value; answer
// false to keep it there; a ReadError stops the parse with that error.
using ListElementSink =
    std::function<ReadResult<bool>(const ListElementPlace& place, nlohmann::json& element)>;

// parse_strict for large documents of lists (sync.json): each element of a
// list directly inside the top value is handed to `sink` as soon as it is
// read, so the caller can turn it into a record while the rest is parsed.
// Depth is still counted from the top of the document.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_streaming(std::string_view text,
                                                                std::size_t max_depth,
                                                                const ListElementSink& sink);

// Spare capacity after a text held in a std::string that lets the fast way
// read the text where it lies: its vector loads read up to this many bytes
// past the end (their values never matter), so without it the text is
// copied first.
inline constexpr std::size_t kInPlaceSpareBytes = 64;

// parse_strict_streaming of `text`, read where it lies when its spare
// capacity (capacity() - size()) is at least kInPlaceSpareBytes, else
// copied as by the other form; the same answer either way. `text` must not
// change during the read.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_streaming_in_place(const std::string& text,
                                                                         std::size_t max_depth,
                                                                         const ListElementSink& sink);

// parse_strict_streaming read only by nlohmann's parser with the rules above
// added while it runs (`sink` may be null): the slow way parse_strict takes
// for the texts its fast way leaves, e.g. refused ones, whose reason names
// the byte the lexer stopped at. Both ways give the same answer.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_slowly(std::string_view text, std::size_t max_depth,
                                                             const ListElementSink* sink);

}  // namespace tesmora::json
