#include "workspace/ml/number_rule.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tesmora::workspace::ml {

namespace {

constexpr double kLimit = 1e12;

std::optional<double> within_limit(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kLimit) return std::nullopt;
  return value;
}

std::optional<double> plain_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa = i;

  // Where the first significant digit stands against the decimal point, to
  // tell an overflow from an underflow below.
  std::size_t digits = 0;
  bool seen_nonzero = false;
  bool seen_point = false;
  long integer_digits = 0;
  long fraction_zeros = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
    } else if (is_ascii_digit(c)) {
      ++digits;
      if (!seen_point) {
        if (seen_nonzero || c != '0') ++integer_digits;
      } else if (!seen_nonzero && c == '0') {
        ++fraction_zeros;
      }
      if (c != '0') seen_nonzero = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;

  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    std::size_t exponent_digits = 0;
    for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
      ++exponent_digits;
      if (exponent < 100'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (!seen_nonzero) return negative ? -0.0 : 0.0;

  // from_chars takes no "+", and reads the rest of the plain form exactly
  // (correctly rounded, independent of the process locale).
  double value = 0.0;
  const char* first = text.data() + mantissa;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // The decimal order of the first significant digit (1 for "1", 0 for ".1").
    const long leading_order = (integer_digits > 0 ? integer_digits : -fraction_zeros) + exponent;
    // Too large: refused like any value of 10^12 or more. Too small: zero.
    if (leading_order > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return within_limit(negative ? -value : value);
}

}  // namespace

std::optional<double> number_from_text(std::string_view text, Decimals decimals) {
  const auto comma = text.find(',');
  if (decimals == Decimals::point || comma == std::string_view::npos) return plain_number(text);
  // One comma standing for the point, and no point or second comma beside it.
  if (text.find_first_of(",.", comma + 1) != std::string_view::npos ||
      text.substr(0, comma).find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string with_point(text);
  with_point[comma] = '.';
  return plain_number(with_point);
}

std::optional<double> number_from_value(const nlohmann::json& value, Decimals decimals) {
  if (value.is_number()) return within_limit(value.get<double>());
  if (value.is_string()) return number_from_text(value.get_ref<const std::string&>(), decimals);
  return std::nullopt;
}

}  // namespace tesmora::workspace::ml
