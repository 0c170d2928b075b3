// A reader of comma-separated values in the one dialect the regression
// accepts:
//   - fields are separated by the reader's separator ("," or ";"), records
//     end at CR, LF or CR LF;
//   - a field may be enclosed in double quotes; inside, a doubled quote
//     stands for one, and separators, CR and LF are part of the field;
//   - blank lines (nothing between two line ends) are skipped; a line of
//     spaces is a record;
//   - no field is trimmed.
// Refused, so the record is invalid: a double quote inside a field that did
// not start with one ("ab\"c"), anything but a separator or a line end after a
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
  explicit CsvReader(std::string_view text, char separator = ',') : text_(text), separator_(separator) {}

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
  const char separator_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> width_;  // field count of the first record
};

// The separator of a spreadsheet's export, "," or ";". A separator fits the
// text when it splits the header into two or more fields and the first
// kSeparatorSampleRecords records after it read with as many fields each.
//   - When exactly one separator fits, it is the one.
//   - When both fit and the records read with ";" carry decimal commas
//     ("45,5"), ";": a Czech header such as "plocha, m2;cena, Kč" splits at
//     its commas too.
//   - Otherwise the header decides: ";" when it holds more semicolons than
//     commas outside double quotes, else ",".
// The page's column list follows the same rule.
inline constexpr std::size_t kSeparatorSampleRecords = 20;
char detect_csv_separator(std::string_view text);

// `text` without a leading UTF-8 byte order mark (EF BB BF), which some
// spreadsheet programs write at the start of their exports.
std::string_view skip_utf8_bom(std::string_view text);

}  // namespace tesmora::workspace::ml
