/*
 * Trains ridge regressions from CSV text and checks the returned JSON model, then feeds such
 * models to predict_regression. Small helpers build the CSV and the request object;
 * train_regression checks the request, reads the rows, fits on the leading ones and measures on
 * the rest, in file order. Expected values come from closed formulas or from a least-squares fit
 * computed in the test, so they don't repeat the solver. Failures are compared by error code and
 * often by the exact message. Because the split follows row order, the position of a row in a test
 * table decides whether it affects the fit.
 */
#include "workspace/ml/regression.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/ml/model_records.hpp"

namespace tesmora::workspace::ml {
namespace {

// "x,y" and the rows x = 1 … n with y = 2x + 1.
std::string line_csv(int n) {
  std::string csv = "x,y\n";
  for (int x = 1; x <= n; ++x) csv += fmt::format("{},{}\n", x, 2 * x + 1);
  return csv;
}

// A CSV of `rows` rows over `width` features f0… and target y, with values
// that vary independently (a small linear congruential sequence).
std::string wide_csv(int width, int rows) {
  std::string csv;
  // The comma after each feature name also separates the last one from y, and the data rows below
  // are built the same way.
  for (int i = 0; i < width; ++i) csv += fmt::format("f{},", i);
  csv += "y\n";
  // A fixed start value gives the same table on each run, so the results are repeatable.
  unsigned state = 12345;
  for (int r = 0; r < rows; ++r) {
    double y = 0;
    for (int i = 0; i < width; ++i) {
      // The sequence relies on unsigned wrap-around; the same overflow in a signed int would be
      // undefined. The shift drops the 16 low bits and % 1000 leaves v in 0…999.
      state = state * 1103515245u + 12345u;
      const int v = static_cast<int>((state >> 16) % 1000);
      // The target is an exact linear combination with weight i + 1 for feature i: f0 = 3 and f1 =
      // 5 give y = 3 + 10 = 13.
      y += (i + 1) * v;
      csv += fmt::format("{},", v);
    }
    csv += fmt::format("{}\n", y);
  }
  return csv;
}

// The names must match the header that wide_csv writes for the same width; otherwise training
// stops at a missing column.
nlohmann::json features_of(int width) {
  nlohmann::json names = nlohmann::json::array();
  for (int i = 0; i < width; ++i) names.push_back(fmt::format("f{}", i));
  return names;
}

// features is taken as JSON and not as a list of strings, so that tests can also pass a bare text
// or a list holding a number. A call with {"x"} makes the array ["x"].
nlohmann::json request(nlohmann::json features, std::string target, std::string csv) {
  return nlohmann::json{{"features", std::move(features)}, {"target", std::move(target)}, {"csv", std::move(csv)}};
}

TEST(TrainRegression, WorkedExample) {
  auto trained = train_regression(request({"x"}, "y", line_csv(10)));
  ASSERT_THAT(trained, Succeeds());
  const nlohmann::json& value = *trained;
  EXPECT_EQ(value["kind"], "ridge_regression");
  EXPECT_EQ(value["features"], nlohmann::json{"x"});
  EXPECT_EQ(value["target"], "y");
  // Ten rows split into 8 and 2, so the mean is that of x = 1…8, 36 / 8 = 4.5, and not the 5.5 of
  // the whole table.
  EXPECT_EQ(value["means"], nlohmann::json{4.5});
  // The squared deviations of 1…8 from 4.5 sum to 42, and 42 / 8 = 5.25. The scale is thus the
  // population standard deviation; dividing by 7 would give another value.
  const double scale = std::sqrt(5.25);
  EXPECT_EQ(value["scales"], nlohmann::json{scale});
  // Σz = 0 and Σz² = 8 over the training rows, Σzy = 2·scale·8: the
  // intercept is the mean target, the slope 16·scale / (8 + 10^-6).
  const double slope = 16 * scale / (8 + 1e-6);
  ASSERT_EQ(value["coefficients"].size(), 2u);
  EXPECT_NEAR(value["coefficients"][0].get<double>(), 10.0, 1e-12);
  EXPECT_NEAR(value["coefficients"][1].get<double>(), slope, 1e-12);
  EXPECT_NEAR(value["coefficients"][1].get<double>(), 4.5825751, 5e-8);

  const nlohmann::json& metrics = value["metrics"];
  EXPECT_EQ(metrics["training_rows"], 8);
  EXPECT_EQ(metrics["test_rows"], 2);
  EXPECT_EQ(metrics["split"], "Prime 80% righe: training. Ultime 20%: test separato. Nessun mescolamento.");
  // x = 9 standardises to 4.5 / scale; times the slope 16·scale / (8 + 10^-6) the scale cancels
  // and leaves 72 / (8 + 10^-6) above the mean 10. For x = 10 the distance is 5.5, hence 88.
  const double p9 = 10 + 72 / (8 + 1e-6);
  const double p10 = 10 + 88 / (8 + 1e-6);
  EXPECT_NEAR(p9, 18.9999989, 1e-7);
  EXPECT_NEAR(p10, 20.9999986, 1e-7);
  ASSERT_EQ(value["comparison"].size(), 2u);
  EXPECT_EQ(value["comparison"][0]["actual"], 19.0);
  EXPECT_NEAR(value["comparison"][0]["predicted"].get<double>(), p9, 1e-12);
  EXPECT_NEAR(value["comparison"][1]["predicted"].get<double>(), p10, 1e-12);
  // No absolute values are needed: the ridge term pulls predictions towards the mean 10, so both
  // lie below their targets, by about 1.125e-6 and 1.375e-6, which average 1.25e-6.
  EXPECT_NEAR(metrics["mae"].get<double>(), ((19 - p9) + (21 - p10)) / 2, 1e-12);
  EXPECT_NEAR(metrics["mae"].get<double>(), 1.25e-6, 1e-8);
  EXPECT_NEAR(metrics["rmse"].get<double>(), std::sqrt(((19 - p9) * (19 - p9) + (21 - p10) * (21 - p10)) / 2), 1e-12);
  // The same small shrinkage keeps r2 just under 1 although the data lie exactly on a line.
  EXPECT_LT(metrics["r2"].get<double>(), 1.0);
  EXPECT_GT(metrics["r2"].get<double>(), 0.999999);

  // The stored model predicts what the evaluation predicted.
  auto prediction = predict_regression(value, nlohmann::json{{"x", 9}});
  ASSERT_THAT(prediction, Succeeds());
  // Compared without a tolerance, so prediction and evaluation must round identically. x = 9 is
  // the ninth row and therefore the first test row.
  EXPECT_EQ((*prediction)["prediction"], value["comparison"][0]["predicted"]);
}

TEST(TrainRegression, RequestChecksInOrder) {
  const std::string ok = line_csv(10);
  // One byte over the limit and nothing but line ends, so it has no header either. Passed along
  // with bad features, it shows that those are reported before the size, and with good features
  // that the size is reported before the header.
  const std::string big(kMaxCsvBytes + 1, '\n');
  struct Case {
    const char* what;
    nlohmann::json data;
    const char* code;
    const char* message;
  };
  // A missing csv is reported like a blank one, as a header error, and a missing target like an
  // unknown column. Requested names are matched as given: " x" doesn't find the column x.
  const Case cases[] = {
      {"no data object", nlohmann::json(nullptr), "invalid_input", "Scegli le variabili."},
      {"features a text", request("x", "y", big), "invalid_input", "Scegli le variabili."},
      {"a feature a number", request({"x", 1}, "y", big), "invalid_input", "Variabile non valida."},
      {"no feature", request(nlohmann::json::array(), "y", big), "invalid_input",
       "Scegli da 1 a 12 variabili diverse dall\u2019obiettivo."},
      {"thirteen features", request(features_of(13), "y", big), "invalid_input",
       "Scegli da 1 a 12 variabili diverse dall\u2019obiettivo."},
      {"repeated name", request({"x", "x"}, "y", big), "invalid_input",
       "Scegli da 1 a 12 variabili diverse dall\u2019obiettivo."},
      {"target among features", request({"x", "y"}, "y", big), "invalid_input",
       "Scegli da 1 a 12 variabili diverse dall\u2019obiettivo."},
      {"CSV one byte too large", request({"x"}, "y", big), "too_large", "CSV troppo grande."},
      {"no CSV", nlohmann::json{{"features", {"x"}}, {"target", "y"}}, "invalid_csv", "Intestazioni CSV non valide."},
      {"only blank lines", request({"x"}, "y", "\n\r\n"), "invalid_csv", "Intestazioni CSV non valide."},
      {"broken header", request({"x"}, "y", "x,\"y\n1,2\n"), "invalid_csv", "Intestazioni CSV non valide."},
      {"feature column missing", request({"z"}, "y", ok), "invalid_csv",
       "Colonna non trovata. Colonne presenti: x, y."},
      {"target column missing", request({"x"}, "Y", ok), "invalid_csv", "Colonna non trovata. Colonne presenti: x, y."},
      {"target missing", nlohmann::json{{"features", {"x"}}, {"csv", ok}}, "invalid_csv",
       "Colonna non trovata. Colonne presenti: x, y."},
      {"spaces around the requested name", request({" x"}, "y", ok), "invalid_csv",
       "Colonna non trovata. Colonne presenti: x, y."},
      {"a short record", request({"x"}, "y", ok + "1\n"), "invalid_csv", "Riga CSV non valida."},
      {"a bad number", request({"x"}, "y", ok + "1,abc\n"), "invalid_numbers",
       "Inserisci valori numerici finiti per tutte le variabili."},
      {"seven rows", request({"x"}, "y", line_csv(7)), "invalid_training",
       "Servono almeno 8 righe e due righe per ogni coefficiente."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = train_regression(c.data);
    ASSERT_THAT(result, FailsWith(c.code));
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(TrainRegression, CsvSizeAndRowLimits) {
  // Exactly 1,500,000 bytes (blank lines fill it up) are read.
  std::string csv = line_csv(10);
  // Fills up to the limit itself, so that together with the case of one byte more the boundary is
  // pinned from both sides.
  csv.append(kMaxCsvBytes - csv.size(), '\n');
  EXPECT_THAT(train_regression(request({"x"}, "y", csv)), Succeeds());

  // 5,000 rows are taken; a 5,001st record is refused as too many even when
  // it is malformed.
  std::string rows = "x,y\n";
  // The two remainders have different periods, so neither column is constant and the two don't
  // form one exact line.
  for (int r = 0; r < 5000; ++r) rows += fmt::format("{},{}\n", r % 97, r % 89);
  auto full = train_regression(request({"x"}, "y", rows));
  ASSERT_THAT(full, Succeeds());
  EXPECT_EQ((*full)["metrics"]["training_rows"], 4000);
  EXPECT_EQ((*full)["metrics"]["test_rows"], 1000);
  // A valid record, a record with one field missing and an unclosed quote. The same error for the
  // three means that the row count is checked before the extra record is judged.
  for (const char* extra : {"1,2\n", "1\n", "\"open"}) {
    SCOPED_TRACE(extra);
    auto result = train_regression(request({"x"}, "y", rows + extra));
    ASSERT_THAT(result, FailsWith("too_large"));
    EXPECT_EQ(result.error().message, "Massimo 5.000 righe.");
  }
  // Blank lines after the last row are no record.
  EXPECT_THAT(train_regression(request({"x"}, "y", rows + "\n\n")), Succeeds());
}

TEST(TrainRegression, MinimumRowsAndSplit) {
  struct Case {
    int width;
    int rows;
    int training;
  };
  // max(8, 2 × (W + 1)) rows; t = max(⌊4X/5⌋, W + 2).
  const Case accepted[] = {{1, 8, 6}, {4, 10, 8}, {12, 26, 20}, {1, 600, 480}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(fmt::format("W {} rows {}", c.width, c.rows));
    auto result = train_regression(request(features_of(c.width), "y", wide_csv(c.width, c.rows)));
    ASSERT_THAT(result, Succeeds());
    EXPECT_EQ((*result)["metrics"]["training_rows"], c.training);
    EXPECT_EQ((*result)["metrics"]["test_rows"], c.rows - c.training);
    EXPECT_EQ((*result)["means"].size(), static_cast<std::size_t>(c.width));
    // One coefficient per feature plus the intercept, which stands first.
    EXPECT_EQ((*result)["coefficients"].size(), static_cast<std::size_t>(c.width + 1));
    // At most the first 100 test rows are compared.
    EXPECT_EQ((*result)["comparison"].size(), std::min<std::size_t>(100, c.rows - c.training));
  }
  // The same widths as the first three accepted cases, each with one row fewer than its minimum.
  for (const auto& [width, rows] : {std::pair{1, 7}, {4, 9}, {12, 25}}) {
    SCOPED_TRACE(fmt::format("W {} rows {}", width, rows));
    EXPECT_THAT(train_regression(request(features_of(width), "y", wide_csv(width, rows))),
                FailsWith("invalid_training"));
  }
}

TEST(TrainRegression, HeaderRules) {
  // Spaces around a header field are ignored; of two fields with one name
  // the first is used (its values 1…10 give the mean 4.5 over 8 rows).
  std::string csv = " x ,\"y\",x\n";
  // The second x column falls as the first rises, and its mean over 8 rows would be 100 - 31.5 =
  // 68.5, so picking the wrong column can't go unnoticed.
  for (int r = 1; r <= 10; ++r) csv += fmt::format("{},{},{}\n", r, 3 * r, 100 - 7 * r);
  auto result = train_regression(request({"x"}, "y", csv));
  ASSERT_THAT(result, Succeeds());
  EXPECT_EQ((*result)["means"], nlohmann::json{4.5});

  // Header names are case-sensitive.
  EXPECT_THAT(train_regression(request({"X"}, "y", csv)), FailsWith("invalid_csv"));
}

// Spreadsheet exports of the same table in the forms Czech and Slovak
// programs write: a byte order mark, ";" between fields, a decimal comma.
// Each trains exactly the model of the plain comma form.
TEST(TrainRegression, SpreadsheetExportsTrainAsTheirCommaForm) {
  // The table as rows of cells; the forms below only write it differently.
  std::vector<std::vector<std::string>> table = {{"cena", "plocha", "pokoje"}};
  for (int r = 1; r <= 12; ++r) {
    // % binds like * and before +, so r = 3 gives 100 + 21 % 13 = 108 and 30 + 9 % 17 = 39: the
    // row 108.3, 39.25, 3. Twelve rows are above the minimum of 8 for two features.
    table.push_back({fmt::format("{}.{}", 100 + 7 * r % 13, r), fmt::format("{}.25", 30 + r * r % 17),
                     std::to_string(r % 4)});
  }
  // The table is captured by reference, so a header changed later shows up in the next call.
  // Points in cells become the decimal mark; start goes in front of the header untouched and can
  // hold a byte order mark or blank lines.
  const auto write = [&](const char* start, char separator, char decimal, const char* line_end) {
    std::string out = start;
    for (const auto& row : table) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += separator;
        for (char c : row[i]) out += c == '.' ? decimal : c;
      }
      out += line_end;
    }
    return out;
  };
  auto expected = train_regression(request({"plocha", "pokoje"}, "cena", write("", ',', '.', "\n")));
  ASSERT_THAT(expected, Succeeds());

  struct Case {
    const char* why;
    std::string csv;
  };
  const Case cases[] = {
      {"BOM before a comma header", write("\xEF\xBB\xBF", ',', '.', "\n")},
      {"semicolons, decimal points", write("", ';', '.', "\n")},
      {"semicolons, decimal commas", write("", ';', ',', "\n")},
      {"BOM, semicolons, decimal commas, CR LF", write("\xEF\xBB\xBF", ';', ',', "\r\n")},
      {"blank lines before the header", write("\n\r\n", ';', ',', "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto trained = train_regression(request({"plocha", "pokoje"}, "cena", c.csv));
    ASSERT_THAT(trained, Succeeds());
    // Only the decimal mark typed values are read with differs.
    const bool semicolons = c.csv.find(';') != std::string::npos;
    // The flag follows the separator and not the cells: the case with semicolons and decimal
    // points expects true as well.
    EXPECT_EQ((*trained)["decimal_comma"], semicolons);
    trained->erase("decimal_comma");
    // A copy, because expected is compared again in the next case. With the flag removed on both
    // sides the rest of the model has to be equal exactly, including metrics and comparison.
    auto plain = *expected;
    plain.erase("decimal_comma");
    EXPECT_EQ(*trained, plain);
  }

  // A separator inside a quoted header name does not count.
  table[0][0] = "\"cena; v Kč\"";
  auto quoted = train_regression(request({"plocha", "pokoje"}, "cena; v Kč", write("", ',', '.', "\n")));
  ASSERT_THAT(quoted, Succeeds());
  // The target name is part of the model and differs here, so the coefficients are compared and
  // not the whole result.
  EXPECT_EQ((*quoted)["coefficients"], (*expected)["coefficients"]);

  // With semicolons a number holds at most one comma and no point beside it.
  std::string rows = "x;y\n";
  // Nine good rows already exceed the minimum of 8, so the added cell is the only reason left for
  // a refusal.
  for (int r = 1; r <= 9; ++r) rows += fmt::format("{};{}\n", r, 2 * r);
  for (const char* cell : {"1,2,5", "1.000,5", "1,5.0"}) {
    SCOPED_TRACE(cell);
    EXPECT_THAT(train_regression(request({"x"}, "y", rows + fmt::format("{};5\n", cell))),
                FailsWith("invalid_numbers"));
  }
}

TEST(TrainRegression, CellsFollowTheNumberRule) {
  // substr(4) cuts the four bytes "x,y\n" off the generated table, so the header appears once,
  // followed by nine good rows. The cell under test becomes row ten, which lies in the test part.
  const std::string head = "x,y\n" + line_csv(9).substr(4);
  // Spaces are trimmed in header names but refused in cells. "1,5" is quoted and so stays one
  // cell, yet a comma table has no decimal comma. The magnitude must stay below 10^12, which the
  // list below confirms with 999999999999.
  for (const char* cell : {" 1", "1 ", "", "\"1,5\"", "inf", "1000000000000", "-1000000000000"}) {
    SCOPED_TRACE(cell);
    auto result = train_regression(request({"x"}, "y", head + fmt::format("{},5\n", cell)));
    ASSERT_THAT(result, FailsWith("invalid_numbers"));
  }
  for (const char* cell : {"1e3", "+4", ".5", "-0", "999999999999", "\"7\""}) {
    SCOPED_TRACE(cell);
    EXPECT_THAT(train_regression(request({"x"}, "y", head + fmt::format("{},5\n", cell))), Succeeds());
  }
  // A cell of an ignored column is never read.
  EXPECT_THAT(train_regression(request({"x"}, "y", "x,y,note\n" + [] {
                std::string rows;
                for (int r = 1; r <= 10; ++r) rows += fmt::format("{},{},n/a {}\n", r, r * r, r);
                return rows;
              }())),
              Succeeds());
}

TEST(TrainRegression, DegenerateData) {
  // Constant over the training rows (the first 8), varying after them.
  std::string constant = "x,c,y\n";
  // c is 5 in rows 1 to 8 and then 9 and 10. The whole column varies, so the refusal proves that
  // the check looks at the training rows, where the standard deviation is 0 and standardising
  // would divide by it.
  for (int r = 1; r <= 10; ++r) constant += fmt::format("{},{},{}\n", r, r <= 8 ? 5 : r, 2 * r);
  auto refused = train_regression(request({"x", "c"}, "y", constant));
  ASSERT_THAT(refused, FailsWith("invalid_training"));
  EXPECT_EQ(refused.error().message, "Una variabile \u00e8 costante nei dati di training.");

  // Two copies of one feature are solved thanks to the ridge term, and share
  // the slope between them.
  std::string copies = "a,b,y\n";
  for (int r = 1; r <= 10; ++r) copies += fmt::format("{},{},{}\n", r, r, 2 * r + 1);
  auto solved = train_regression(request({"a", "b"}, "y", copies));
  ASSERT_THAT(solved, Succeeds());
  const nlohmann::json& c = (*solved)["coefficients"];
  // Index 0 is the intercept, so the slopes are 1 and 2. Equal columns alone would make the
  // equations singular; the ridge term selects the even split, and the two parts add up to the
  // slope of one column, 2·√5.25 ≈ 4.583.
  EXPECT_NEAR(c[1].get<double>(), c[2].get<double>(), 1e-6);
  EXPECT_NEAR(c[1].get<double>() + c[2].get<double>(), 2 * std::sqrt(5.25), 1e-5);

  // Test targets that do not vary: r2 is null, the errors are numbers.
  std::string flat = "x,y\n";
  // The fit on rows 1 to 8 is y = x and predicts about 9 and 10 where the targets are 4 and 4. The
  // errors are near 5 and 6, while the spread of the targets, the divisor in r2, is 0.
  for (int r = 1; r <= 10; ++r) flat += fmt::format("{},{}\n", r, r <= 8 ? r : 4);
  auto measured = train_regression(request({"x"}, "y", flat));
  ASSERT_THAT(measured, Succeeds());
  EXPECT_TRUE((*measured)["metrics"]["r2"].is_null());
  EXPECT_TRUE((*measured)["metrics"]["mae"].is_number());
  EXPECT_GT((*measured)["metrics"]["rmse"].get<double>(), 0.0);
}

// A header whose names hold commas ("plocha, m2") in a ";" table trains on
// the named columns with the least-squares slope, and the model reads typed
// values with the table's decimal comma.
TEST(TrainRegression, CzechHeaderWithUnitsAfterCommas) {
  const double area[] = {45.5, 60.0, 72.3, 38.0, 90.5, 55.0, 66.6, 80.0, 100.2, 48.0};
  // The header holds two commas and one semicolon, so counting the more frequent character would
  // choose the wrong separator.
  std::string csv = "plocha, m2;cena, K\u010d\n";
  std::vector<double> price;
  for (std::size_t r = 0; r < std::size(area); ++r) {
    // The alternating +3000 and -2000 keep the points off one exact line, so the slope has to come
    // from a real least-squares fit.
    price.push_back(25000.0 * area[r] + 150000.0 + (r % 2 ? 3000.0 : -2000.0));
    // fmt writes the shortest text that reads back as the same double, so after the comma swap the
    // trainer still sees the values used for the reference below.
    std::string cell = fmt::format("{}", area[r]);
    std::replace(cell.begin(), cell.end(), '.', ',');
    csv += fmt::format("{};{}\n", cell, price.back());
  }
  auto trained = train_regression(request({"plocha, m2"}, "cena, K\u010d", csv));
  ASSERT_THAT(trained, Succeeds());
  EXPECT_EQ((*trained)["metrics"]["training_rows"], 8);
  EXPECT_EQ((*trained)["decimal_comma"], true);

  // The ordinary least-squares slope over the 8 training rows.
  double mean_x = 0, mean_y = 0;
  for (std::size_t r = 0; r < 8; ++r) mean_x += area[r] / 8, mean_y += price[r] / 8;
  double sxy = 0, sxx = 0;
  for (std::size_t r = 0; r < 8; ++r) {
    sxy += (area[r] - mean_x) * (price[r] - mean_y);
    sxx += (area[r] - mean_x) * (area[r] - mean_x);
  }
  // The stored coefficient belongs to the standardised feature; divided by the scale it becomes
  // the price change per unit of area.
  const double slope = (*trained)["coefficients"][1].get<double>() / (*trained)["scales"][0].get<double>();
  EXPECT_NEAR(slope, sxy / sxx, 1e-6 * sxy / sxx);  // the ridge term shrinks it by about 10^-7
  EXPECT_NEAR((*trained)["coefficients"][0].get<double>(), mean_y, 1e-6 * mean_y);

  // One value in three spellings: text with a comma, text with a point, and a JSON number. In a
  // decimal-comma model a lone point is still read as the decimal mark.
  const nlohmann::json values_by_text[] = {{{"plocha, m2", "45,5"}}, {{"plocha, m2", "45.5"}},
                                          {{"plocha, m2", 45.5}}};
  std::vector<double> predictions;
  for (const auto& values : values_by_text) {
    SCOPED_TRACE(values.dump());
    auto reply = predict_regression(*trained, values);
    ASSERT_THAT(reply, Succeeds());
    predictions.push_back((*reply)["prediction"].get<double>());
  }
  EXPECT_EQ(predictions[0], predictions[1]);
  EXPECT_EQ(predictions[0], predictions[2]);
  EXPECT_NEAR(predictions[0], mean_y + sxy / sxx * (45.5 - mean_x), 1e-6 * predictions[0]);
}

TEST(PredictRegression, Values) {
  // Built by hand in the order features, target, means, scales, coefficients, so the expected
  // prediction doesn't depend on training. regression_to_json writes no decimal_comma key, and the
  // model is then read as having none.
  const Regression model{{"a", "b"}, "y", {10.0, 2.0}, {2.0, 0.5}, {1.0, 4.0, -1.5}};
  const nlohmann::json payload = regression_to_json(model);
  // 1 + 4 × (12.5 − 10) / 2 − 1.5 × (3 − 2) / 0.5 = 3.
  auto reply = predict_regression(payload, nlohmann::json{{"a", "12.5"}, {"b", 3}, {"ignored", "x"}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ(*reply, (nlohmann::json{{"prediction", 3.0}}));

  // A missing feature, a decimal comma, a null and values that aren't an object end in the same
  // error; a list isn't matched to the features by position.
  for (const nlohmann::json& values : {nlohmann::json{{"a", "12.5"}}, nlohmann::json{{"a", "12.5"}, {"b", "3,0"}}, nlohmann::json{{"a", 1}, {"b", nullptr}},
                                       nlohmann::json(nullptr), nlohmann::json::array({12.5, 3})}) {
    SCOPED_TRACE(values.dump());
    auto result = predict_regression(payload, values);
    ASSERT_THAT(result, FailsWith("invalid_numbers"));
    EXPECT_EQ(result.error().message, "Inserisci valori numerici finiti per tutte le variabili.");
  }

  // The decimal comma is read only for a model whose table had one.
  nlohmann::json comma_payload = payload;
  comma_payload["decimal_comma"] = true;
  auto comma = predict_regression(comma_payload, nlohmann::json{{"a", "12,5"}, {"b", "3,0"}});
  ASSERT_THAT(comma, Succeeds());
  EXPECT_EQ(*comma, (nlohmann::json{{"prediction", 3.0}}));

  // Well typed but one coefficient short of the three that two features need, so it must be
  // refused for its lengths and not for its types.
  nlohmann::json short_coefficients = payload;
  short_coefficients["coefficients"] = {1.0, 4.0};
  const nlohmann::json classifier = nlohmann::json::parse(
      R"({"counts":{"a":{"x":1}},"documents":{"a":1},"kind":"naive_bayes","totals":{"a":1},"vocabulary":["x"]})");
  // The values are good here, so the failure can only come from the payload: wrong lengths, the
  // other kind of model, or no object at all.
  for (const nlohmann::json& bad : {short_coefficients, classifier, nlohmann::json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    auto result = predict_regression(bad, nlohmann::json{{"a", 1}, {"b", 1}});
    ASSERT_THAT(result, FailsWith("invalid_data"));
    EXPECT_EQ(result.error().message, "Dati locali non validi. Gli originali sono conservati.");
  }
}

}  // namespace
}  // namespace tesmora::workspace::ml
