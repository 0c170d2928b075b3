// The number rule of the regression, for CSV cells and for typed prediction
// values. Accepted: a JSON number (taken as a 64-bit float), or a text in the
// plain decimal form
//   [+|-] digits [. digits] [(e|E) [+|-] digits]
// with at least one digit in the mantissa (either side of the point may be
// empty: ".5", "5.") and at least one in the exponent, and nothing else: no
// white space, thousands separator, decimal comma, "inf" or "nan". The value
// must then be finite with an absolute value below 10^12. A text too small
// for a 64-bit float reads as zero of its sign.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::ml {

// The number of `text`, or nullopt when the rule refuses it.
std::optional<double> number_from_text(std::string_view text);

// The number of a JSON number or text, or nullopt (other types included).
std::optional<double> number_from_value(const nlohmann::json& value);

}  // namespace tesmora::workspace::ml
