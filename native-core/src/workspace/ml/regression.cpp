#include "workspace/ml/regression.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/ml/csv_reader.hpp"
#include "workspace/ml/errors.hpp"
#include "workspace/ml/model_records.hpp"
#include "workspace/ml/number_rule.hpp"

namespace tesmora::workspace::ml {

namespace {

constexpr double kTiny = 1e-12;
constexpr const char* kSplitNote =
    "Prime 80% righe: training. Ultime 20%: test separato. Nessun mescolamento.";

// One data row: the feature values in request order, then the target.
using Row = std::vector<double>;

struct Request {
  std::vector<std::string> features;
  std::string target;
};

Result<Request> read_request(const nlohmann::json& data) {
  const nlohmann::json* features = find_json_member(data, "features");
  if (features == nullptr || !features->is_array()) return fail(features_not_a_list());
  Request request;
  for (const auto& name : *features) {
    if (!name.is_string()) return fail(feature_not_a_text());
    request.features.push_back(name.get<std::string>());
  }
  request.target = json_str(data, "target");
  const auto& names = request.features;
  if (names.empty() || names.size() > kMaxFeatures) return fail(invalid_feature_choice());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == request.target) return fail(invalid_feature_choice());
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) return fail(invalid_feature_choice());
    }
  }
  return request;
}

// The column of each feature, then of the target: the first header field
// that equals the name once its own surrounding white space is removed.
Result<std::vector<std::size_t>> find_columns(const std::vector<std::string>& header, const Request& request) {
  std::vector<std::size_t> columns;
  auto find = [&](const std::string& name) -> bool {
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (trim_unicode_whitespace(header[c]) == name) {
        columns.push_back(c);
        return true;
      }
    }
    return false;
  };
  for (const auto& name : request.features) {
    if (!find(name)) return fail(column_not_found(header));
  }
  if (!find(request.target)) return fail(column_not_found(header));
  return columns;
}

// The key of the training value that says the table's numbers were read
// with decimal commas, so typed values are read the same way.
constexpr const char* kDecimalCommaKey = "decimal_comma";

struct Table {
  std::vector<Row> rows;
  Decimals decimals = Decimals::point;
};

Result<Table> read_rows(std::string_view text, const Request& request) {
  const std::string_view csv = skip_utf8_bom(text);
  const char separator = detect_csv_separator(csv);
  // Where ";" separates, the decimal mark is a comma, as spreadsheets write it.
  const Decimals decimals = separator == ';' ? Decimals::comma_allowed : Decimals::point;
  CsvReader reader(csv, separator);
  if (!reader.at_record()) return fail(invalid_csv_header());
  auto header = reader.read_record();
  if (!header) return fail(invalid_csv_header());
  auto columns = find_columns(*header, request);
  if (!columns) return fail(columns.error());

  std::vector<Row> rows;
  while (reader.at_record()) {
    // The row limit is checked before the record is read, so a 5,001st
    // record is "too large" whatever it holds.
    if (rows.size() == kMaxCsvRows) return fail(too_many_rows());
    auto record = reader.read_record();
    if (!record) return fail(invalid_csv_row());
    Row row;
    row.reserve(columns->size());
    for (const std::size_t column : *columns) {
      const auto number = number_from_text((*record)[column], decimals);
      if (!number) return fail(invalid_numbers());
      row.push_back(*number);
    }
    rows.push_back(std::move(row));
  }
  return Table{std::move(rows), decimals};
}

// p = c0 + Σ (c_{i+1} × (v_i − mean_i)) / scale_i, multiplying before dividing.
double predict_values(const Regression& model, std::span<const double> values) {
  double p = model.coefficients[0];
  for (std::size_t i = 0; i < model.features.size(); ++i) {
    p += (model.coefficients[i + 1] * (values[i] - model.means[i])) / model.scales[i];
  }
  return p;
}

// Solves the augmented system `a` (n rows, n + 1 columns) in place by
// Gauss–Jordan elimination with partial pivoting; among pivots of equal
// magnitude the last row wins. The solution is left in the last column.
Result<void> gauss_jordan(std::vector<std::vector<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t p = c; p < n; ++p) {
      if (std::fabs(a[p][c]) >= std::fabs(a[pivot][c])) pivot = p;
    }
    if (std::fabs(a[pivot][c]) < kTiny) return fail(singular_system());
    std::swap(a[c], a[pivot]);
    const double divisor = a[c][c];
    for (double& entry : a[c]) entry /= divisor;
    for (std::size_t v = 0; v < n; ++v) {
      if (v == c) continue;
      const double f = a[v][c];
      for (std::size_t m = 0; m <= n; ++m) a[v][m] -= f * a[c][m];
    }
  }
  return {};
}

Result<Regression> fit(const Request& request, std::span<const Row> training) {
  const std::size_t width = request.features.size();
  const auto t = static_cast<double>(training.size());
  Regression model{request.features, request.target, {}, {}, {}};
  for (std::size_t i = 0; i < width; ++i) {
    double sum = 0.0;
    for (const Row& row : training) sum += row[i];
    const double mean = sum / t;
    double squares = 0.0;
    for (const Row& row : training) squares += (row[i] - mean) * (row[i] - mean);
    const double scale = std::sqrt(squares / t);
    if (scale < kTiny) return fail(constant_feature());
    model.means.push_back(mean);
    model.scales.push_back(scale);
  }

  // Normal equations DᵀD c = Dᵀy over the design rows D = (1, z_1 … z_W),
  // summed row by row in order, then the ridge term on the feature diagonal.
  const std::size_t n = width + 1;
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  std::vector<double> design(n);
  for (const Row& row : training) {
    design[0] = 1.0;
    for (std::size_t i = 0; i < width; ++i) design[i + 1] = (row[i] - model.means[i]) / model.scales[i];
    const double y = row[width];
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) a[i][j] += design[i] * design[j];
      a[i][n] += design[i] * y;
    }
  }
  for (std::size_t i = 1; i < n; ++i) a[i][i] += kRidge;
  if (auto solved = gauss_jordan(a); !solved) return fail(solved.error());
  for (std::size_t i = 0; i < n; ++i) model.coefficients.push_back(a[i][n]);
  return model;
}

// The metrics object over the test rows; fills `comparison` with the first
// 100 of them.
nlohmann::json evaluate(const Regression& model, std::size_t training_rows, std::span<const Row> test,
                        nlohmann::json& comparison) {
  const std::size_t width = model.features.size();
  const auto e = static_cast<double>(test.size());
  double absolute = 0.0;
  double squared = 0.0;
  double actual_sum = 0.0;
  std::vector<double> predictions;
  for (std::size_t r = 0; r < test.size(); ++r) {
    const double actual = test[r][width];
    const double predicted = predict_values(model, std::span(test[r]).first(width));
    absolute += std::fabs(actual - predicted);
    squared += (actual - predicted) * (actual - predicted);
    actual_sum += actual;
    if (r < kMaxComparison) comparison.push_back({{"actual", actual}, {"predicted", predicted}});
  }
  const double mean = actual_sum / e;
  double total = 0.0;
  for (const Row& row : test) total += (row[width] - mean) * (row[width] - mean);
  return nlohmann::json{
      {"mae", absolute / e},
      {"r2", total > kTiny ? nlohmann::json(1.0 - squared / total) : nlohmann::json(nullptr)},
      {"rmse", std::sqrt(squared / e)},
      {"split", kSplitNote},
      {"test_rows", test.size()},
      {"training_rows", training_rows},
  };
}

}  // namespace

Result<nlohmann::json> train_regression(const nlohmann::json& data) {
  auto request = read_request(data);
  if (!request) return fail(request.error());
  const std::string_view csv = json_str(data, "csv");
  if (csv.size() > kMaxCsvBytes) return fail(csv_too_large());
  auto table = read_rows(csv, *request);
  if (!table) return fail(table.error());
  const std::vector<Row>* rows = &table->rows;

  const std::size_t width = request->features.size();
  const std::size_t x = rows->size();
  if (x < 8 || x < 2 * (width + 1)) return fail(too_few_rows());
  const std::size_t t = std::max(4 * x / 5, width + 2);
  const std::span<const Row> all(*rows);

  auto model = fit(*request, all.first(t));
  if (!model) return fail(model.error());
  auto comparison = nlohmann::json::array();
  auto metrics = evaluate(*model, t, all.subspan(t), comparison);

  auto value = regression_to_json(std::move(*model));
  value["kind"] = "ridge_regression";
  value["metrics"] = std::move(metrics);
  value["comparison"] = std::move(comparison);
  value[kDecimalCommaKey] = table->decimals == Decimals::comma_allowed;
  return value;
}

Result<double> apply_regression(const Regression& regression, const nlohmann::json& values, Decimals decimals) {
  std::vector<double> numbers;
  numbers.reserve(regression.features.size());
  for (const auto& name : regression.features) {
    // A `values` that is not an object leaves every feature missing.
    const nlohmann::json* given = find_json_member(values, name);
    const auto number = given == nullptr ? std::nullopt : number_from_value(*given, decimals);
    if (!number) return fail(invalid_numbers());
    numbers.push_back(*number);
  }
  return predict_values(regression, numbers);
}

Result<nlohmann::json> predict_regression(const nlohmann::json& payload, const nlohmann::json& values) {
  auto regression = regression_from_json(payload);
  if (!regression || !regression_is_consistent(*regression)) return fail(invalid_data());
  const nlohmann::json* decimal_comma = find_json_member(payload, kDecimalCommaKey);
  const bool comma = decimal_comma != nullptr && decimal_comma->is_boolean() && decimal_comma->get<bool>();
  auto prediction = apply_regression(*regression, values, comma ? Decimals::comma_allowed : Decimals::point);
  if (!prediction) return fail(prediction.error());
  return nlohmann::json{{"prediction", *prediction}};
}

}  // namespace tesmora::workspace::ml
