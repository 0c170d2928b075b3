// The CSV dialect and the number rule of the regression.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace/ml/csv_reader.hpp"
#include "workspace/ml/number_rule.hpp"

namespace tesmora::workspace::ml {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of `text`, or nullopt at the first one the reader refuses.
std::optional<Records> read_all(std::string_view text) {
  CsvReader reader(text);
  Records records;
  // at_record is asked before each read_record, so text without records gives an empty list, not a
  // refusal. One refused record drops those already read.
  while (reader.at_record()) {
    auto record = reader.read_record();
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

TEST(CsvReader, Dialect) {
  struct Case {
    const char* what;
    std::string text;
    Records records;
  };
  // In a quoted field a doubled quote stands for one quote, and commas and line ends are kept as
  // they are, so CR LF is not turned into LF. Spaces are data: a line of two spaces is a record,
  // an empty line is not.
  const Case cases[] = {
      {"LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CR LF, no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"CR alone", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"blank lines skipped", "\n\r\na,b\n\n\r\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma, quote and line ends", "a,b\n\"1,5\",\"say \"\"hi\"\"\r\nnow\"",
       {{"a", "b"}, {"1,5", "say \"hi\"\r\nnow"}}},
      {"empty fields, quoted and not", "a,b,c\n,\"\",\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"no trimming", " a , b\n 1 ,2 \n", {{" a ", " b"}, {" 1 ", "2 "}}},
      {"a line of spaces is a record", "a\n  \n", {{"a"}, {"  "}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto records = read_all(c.text);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(*records, c.records);
  }

  // The expected records are left empty and not looked at here. In the last three rows the header
  // sets the width to two; a trailing comma opens a third, empty field and so counts as one too
  // many.
  const Case refused[] = {
      {"quote inside an unquoted field", "a,b\n1,2\"3\n", {}},
      {"text after a closing quote", "a,b\n\"1\"2,3\n", {}},
      {"space after a closing quote", "a,b\n\"1\" ,3\n", {}},
      {"quote left open", "a,b\n\"1,2\n3,4\n", {}},
      {"fewer fields", "a,b\n1\n", {}},
      {"more fields", "a,b\n1,2,3\n", {}},
      {"trailing comma", "a,b\n1,2,\n", {}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_all(c.text).has_value());
  }
}

// The page lists the columns under the same separator rule; both sides run
// this one table of cases.
TEST(CsvSeparator, SharedCasesWithThePage) {
  const char* source = std::getenv("TESMORA_SOURCE_DIR");
  // Building a std::string from a null pointer is undefined, so the test must stop here when the
  // variable is not set.
  ASSERT_NE(source, nullptr) << "ctest sets TESMORA_SOURCE_DIR";
  std::ifstream file(std::string(source) + "/native-core/tests/ml/csv_separator_cases.json");
  ASSERT_TRUE(file.is_open());
  const auto cases = nlohmann::json::parse(file);
  // Without a lower bound, an emptied table would pass with the loop never run.
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["why"].get<std::string>());
    EXPECT_EQ(std::string(1, detect_csv_separator(c["csv"].get<std::string>())), c["separator"].get<std::string>());
  }
}

// Only the first records are sampled: a ragged record after them does not
// change the separator.
TEST(CsvSeparator, SamplesTheFirstRecords) {
  std::string csv = "plocha, m2;cena, Kč\n";
  // The header has two fields by semicolon and three by comma; these rows have two by semicolon
  // and one by comma. They are enough to fill the sample, so the 1,2,3 added next does not count.
  for (std::size_t r = 0; r < kSeparatorSampleRecords; ++r) csv += "45;1200\n";
  EXPECT_EQ(detect_csv_separator(csv + "1,2,3\n"), ';');
  // Right after the header the same record does count: its three comma fields match the header's
  // three, while by semicolon it has one field against two.
  EXPECT_EQ(detect_csv_separator("plocha, m2;cena, Kč\n1,2,3\n" + csv.substr(csv.find('\n') + 1)), ',');
}

TEST(NumberRule, PlainDecimalTexts) {
  struct Case {
    const char* text;
    double value;
  };
  // Magnitudes must stay below 1e12: 999999999999 passes, while 1000000000000 is refused further
  // down, also when spelled 1e12. A value too small for a double becomes zero, one too large is
  // refused.
  const Case accepted[] = {
      {"1e3", 1000.0},      {"+4", 4.0},     {".5", 0.5},          {"-0", -0.0},      {"5.", 5.0},
      {"-12.25", -12.25},   {"1E+2", 100.0}, {"2.5e-3", 0.0025},   {"007", 7.0},      {"0.000", 0.0},
      {"999999999999", 999999999999.0},      {"-999999999999.9", -999999999999.9},
      {"1e-400", 0.0},  // below the smallest float: zero
      {"0.1e-5", 1e-6},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    const auto value = number_from_text(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
    // -0.0 == 0.0 holds, so the check above cannot see a lost sign.
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value));
  }
  const char* const refused[] = {
      "",     " 1",    "1 ",   "1,5",  "1.000,5", "1_000", "inf",  "-inf", "nan", "NaN", "Infinity",
      "1e",   "e3",    "+",    "-",    ".",       "+.",    ".e1",  "1.2.3", "0x10", "1e+", "++1",
      "1e3.5", "\u0661", "1\u00a0", "1000000000000", "-1000000000000", "1e12", "1e400", "123456789e300",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(number_from_text(text).has_value());
  }
}

TEST(NumberRule, DecimalCommaWhereTheTableAllowsIt) {
  struct Case {
    const char* text;
    std::optional<double> point;
    std::optional<double> comma;
  };
  // At most one decimal sign may appear, so 1.000,5 fails in both modes and is not read as 1000.5.
  // Allowing the comma keeps the point valid, and the limit of 1e12 applies to comma texts too.
  const Case cases[] = {
      {"45,5", std::nullopt, 45.5}, {"45.5", 45.5, 45.5},         {"-0,25", std::nullopt, -0.25},
      {",5", std::nullopt, 0.5},    {"5,", std::nullopt, 5.0},    {"1,5e3", std::nullopt, 1500.0},
      {"1,234,5", std::nullopt, std::nullopt}, {"1.000,5", std::nullopt, std::nullopt},
      {"1,5.0", std::nullopt, std::nullopt},   {",", std::nullopt, std::nullopt},
      {"1000000000000,0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_from_text(c.text, Decimals::point), c.point);
    EXPECT_EQ(number_from_text(c.text, Decimals::comma_allowed), c.comma);
  }
  EXPECT_EQ(number_from_value(nlohmann::json("45,5"), Decimals::comma_allowed), 45.5);
  EXPECT_EQ(number_from_value(nlohmann::json(45.5), Decimals::comma_allowed), 45.5);
}

TEST(NumberRule, JsonValues) {
  using nlohmann::json;
  EXPECT_EQ(number_from_value(json(3)), 3.0);
  EXPECT_EQ(number_from_value(json(-2.5)), -2.5);
  EXPECT_EQ(number_from_value(json("12.5")), 12.5);
  // A boolean is not taken as 0 or 1, JSON numbers obey the same limit as text, and a string is
  // held to the text rule, so the leading space refuses it.
  for (const json& value : {json(nullptr), json(true), json::array({1}), json::object(), json(1e12), json(-1e13),
                            json(" 1")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(number_from_value(value).has_value());
  }
}

}  // namespace
}  // namespace tesmora::workspace::ml
