// The number rule of the regression, for CSV cells and for typed prediction
// values. Accepted: a JSON number (taken as a 64-bit float), or a text in the
// plain decimal form
//   [+|-] digits [. digits] [(e|E) [+|-] digits]
// with at least one digit in the mantissa (either side of the point may be
// empty: ".5", "5.") and at least one in the exponent, and nothing else: no
// white space, thousands separator, decimal comma, "inf" or "nan". The value
// must then be finite with an absolute value below 10^12. A text too small
// for a 64-bit float reads as zero of its sign.
//
// Tables separated by ";" write their decimals with a comma, so the rule of
// such a table (Decimals::comma_allowed) also takes a text with one comma in
// place of the point ("3,5" is 3.5; "1,234,5", "1.5,2" and "1.000,5" are no
// numbers). A model trained on such a table reads typed values the same way.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::ml {

// How a table writes the decimal mark of its numbers.
enum class Decimals { point, comma_allowed };

// The number of `text`, or nullopt when the rule refuses it.
std::optional<double> number_from_text(std::string_view text, Decimals decimals = Decimals::point);

// The number of a JSON number or text, or nullopt (other types included).
std::optional<double> number_from_value(const nlohmann::json& value, Decimals decimals = Decimals::point);

}  // namespace tesmora::workspace::ml
