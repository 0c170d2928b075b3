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
#include <cstdint>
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

// An element of a streamed list as the fast way holds it: text the parser
// has checked, not yet built into a value, so a record can be read straight
// from it. Valid only during the call it is handed to.
class StreamedElement {
 public:
  enum class Kind { null, boolean, negative_integer, unsigned_integer, floating, string, array, object };
  using MemberVisitor = std::function<bool(std::string_view key, const StreamedElement& value)>;
  using ElementVisitor = std::function<bool(const StreamedElement& value)>;

  // The kind a built value would have (`-1` negative_integer, `1`
  // unsigned_integer, `1.0` floating).
  virtual Kind kind() const = 0;
  // The value of a boolean, unsigned integer or string; unspecified for
  // another kind.
  virtual bool boolean() const = 0;
  virtual std::uint64_t unsigned_integer() const = 0;
  virtual std::string_view string() const = 0;
  // Calls `visit` with each member of an object (each element of an array),
  // in document order, while it answers true. False when `visit` answered
  // false, when the element is of another kind, or when opening it would
  // nest deeper than the read's cap. Duplicate keys are not checked here.
  virtual bool each_member(const MemberVisitor& visit) const = 0;
  virtual bool each_element(const ElementVisitor& visit) const = 0;
  // Builds the element as the strict reader builds a value, its rules
  // included: false (`out` unspecified) where one fails.
  virtual bool build(nlohmann::json& out) const = 0;
  // Appends the compact text of the value build() would give, as
  // append_json_value (json/compact_writer.hpp) writes it (object keys in
  // ascending byte order), without building the value, and sets `depth` to
  // how many arrays and objects it nests. False (`out` and `depth`
  // unspecified) where build() would fail or the text could not be told.
  virtual bool write_compact(std::string& out, std::size_t& depth) const = 0;

 protected:
  ~StreamedElement() = default;
};

// Offered each element of a streamed list before it is built as a value:
// answers true when it took the element (read its record straight from the
// text), false to have the element built and handed to the ListElementSink
// as usual. It may take only what the sink would take with the same record,
// so a caller sees the same answer either way. Only the fast way offers
// elements; the slow way hands every one to the sink.
using ListElementShortcut = std::function<bool(const ListElementPlace& place, const StreamedElement& element)>;

// parse_strict for large documents of lists (sync.json): each element of a
// list directly inside the top value is handed to `sink` as soon as it is
// read, so the caller can turn it into a record while the rest is parsed.
// Depth is still counted from the top of the document. With `shortcut`,
// each element is offered to it first.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_streaming(std::string_view text,
                                                                std::size_t max_depth,
                                                                const ListElementSink& sink,
                                                                const ListElementShortcut* shortcut = nullptr);

// Spare capacity after a text held in a std::string that lets the fast way
// read the text where it lies: its vector loads read up to this many bytes
// past the end (their values never matter), so without it the text is
// copied first.
inline constexpr std::size_t kInPlaceSpareBytes = 64;

// parse_strict_streaming of `text`, read where it lies when its spare
// capacity (capacity() - size()) is at least kInPlaceSpareBytes, else
// copied as by the other form; the same answer either way. `text` must not
// change during the read.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_streaming_in_place(
    const std::string& text, std::size_t max_depth, const ListElementSink& sink,
    const ListElementShortcut* shortcut = nullptr);

// parse_strict_streaming read only by nlohmann's parser with the rules above
// added while it runs (`sink` may be null): the slow way parse_strict takes
// for the texts its fast way leaves, e.g. refused ones, whose reason names
// the byte the lexer stopped at. Both ways give the same answer.
[[nodiscard]] ReadResult<nlohmann::json> parse_strict_slowly(std::string_view text, std::size_t max_depth,
                                                             const ListElementSink* sink);

}  // namespace tesmora::json
