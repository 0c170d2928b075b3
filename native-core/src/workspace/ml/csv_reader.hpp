// A reader of comma-separated values in the one dialect the regression
// accepts:
//   - fields are separated by ",", records end at CR, LF or CR LF;
//   - a field may be enclosed in double quotes; inside, a doubled quote
//     stands for one, and commas, CR and LF are part of the field;
//   - blank lines (nothing between two line ends) are skipped; a line of
//     spaces is a record;
//   - no field is trimmed.
// Refused, so the record is invalid: a double quote inside a field that did
// not start with one ("ab\"c"), anything but a comma or a line end after a
// closing quote ("\"ab\"c"), and a quote left open at the end of the text.
// The first record read sets the field count every later record must have.
//
// Reads a view of the caller's text, which must outlive the reader. One
// thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::workspace::ml {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Skips blank lines; true when a record starts at the current position.
  bool at_record();

  // Reads the record at the current position (after at_record() answered
  // true): its fields, or nullopt when the record breaks the dialect or its
  // field count differs from the first record's. A refused record is
  // skipped up to the line end where the reader stopped.
  std::optional<std::vector<std::string>> read_record();

 private:
  std::optional<std::vector<std::string>> parse_record();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> width_;  // field count of the first record
};

}  // namespace tesmora::workspace::ml
