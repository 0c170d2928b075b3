#include "workspace/ml/csv_reader.hpp"

#include "workspace/ml/number_rule.hpp"

namespace tesmora::workspace::ml {

namespace {
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The length of the line end at `pos` ("\r\n" is one line end).
std::size_t line_end_length(std::string_view text, std::size_t pos) {
  return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

// How the start of a text reads under one separator.
struct SeparatorFit {
  bool fits = false;            // two or more header fields, and records of as many
  bool decimal_commas = false;  // a record field is a number with a decimal comma
};

SeparatorFit fit_of(std::string_view text, char separator) {
  CsvReader reader(text, separator);
  if (!reader.at_record()) return {};
  const auto header = reader.read_record();
  if (!header || header->size() < 2) return {};
  SeparatorFit fit{.fits = true};
  for (std::size_t n = 0; n < kSeparatorSampleRecords && reader.at_record(); ++n) {
    const auto record = reader.read_record();  // nullopt also when its field count differs
    if (!record) return {};
    for (const auto& field : *record) {
      if (field.find(',') != std::string::npos && number_from_text(field, Decimals::comma_allowed)) {
        fit.decimal_commas = true;
      }
    }
  }
  return fit;
}

// ";" when the header line holds more semicolons than commas outside double
// quotes, else ",".
char separator_of_header(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_line_end(text[i])) ++i;  // blank lines before the header
  std::size_t commas = 0;
  std::size_t semicolons = 0;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;  // a doubled quote inside a field toggles twice
    } else if (!quoted) {
      if (is_line_end(c)) break;
      if (c == ',') ++commas;
      if (c == ';') ++semicolons;
    }
  }
  return semicolons > commas ? ';' : ',';
}

}  // namespace

bool CsvReader::at_record() {
  // A line end at the start of a line is a blank line.
  while (pos_ < text_.size() && is_line_end(text_[pos_])) {
    pos_ += line_end_length(text_, pos_);
  }
  return pos_ < text_.size();
}

std::optional<std::vector<std::string>> CsvReader::read_record() {
  auto record = parse_record();
  if (!record) {
    // Resume after the line where the fault was found.
    while (pos_ < text_.size() && !is_line_end(text_[pos_])) ++pos_;
    return std::nullopt;
  }
  if (!width_) width_ = record->size();
  if (record->size() != *width_) return std::nullopt;
  return record;
}

std::optional<std::vector<std::string>> CsvReader::parse_record() {
  std::vector<std::string> fields;
  for (;;) {
    std::string field;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return std::nullopt;  // quote left open
        const char c = text_[pos_++];
        if (c != '"') {
          field += c;
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
        } else {
          break;
        }
      }
      if (pos_ < text_.size() && text_[pos_] != separator_ && !is_line_end(text_[pos_])) return std::nullopt;
    } else {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != separator_ && !is_line_end(text_[pos_])) {
        if (text_[pos_] == '"') return std::nullopt;
        ++pos_;
      }
      field.assign(text_.substr(start, pos_ - start));
    }
    fields.push_back(std::move(field));
    if (pos_ < text_.size() && text_[pos_] == separator_) {
      ++pos_;
      continue;
    }
    // At a line end or the end of the text: the record is complete.
    if (pos_ < text_.size()) pos_ += line_end_length(text_, pos_);
    return fields;
  }
}

char detect_csv_separator(std::string_view text) {
  const SeparatorFit commas = fit_of(text, ',');
  const SeparatorFit semicolons = fit_of(text, ';');
  if (commas.fits != semicolons.fits) return commas.fits ? ',' : ';';
  if (commas.fits && semicolons.decimal_commas) return ';';
  return separator_of_header(text);
}

std::string_view skip_utf8_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  return text.starts_with(kBom) ? text.substr(kBom.size()) : text;
}

}  // namespace tesmora::workspace::ml
