// application/x-www-form-urlencoded text, as the WHATWG URL Standard parses
// and serialises it (URL queries, HTML form bodies).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmora {

// The name/value pairs of `text` in order: split at "&" (empty pieces
// skipped), name and value split at the first "=", "+" read as a space,
// percent-escapes decoded, and the bytes read as UTF-8 with every invalid
// sequence replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// `text` with every byte outside ASCII letters, digits and "*-._" written as
// "%XX" (upper case), and spaces as "+".
std::string form_urlencode(std::string_view text);

}  // namespace tesmora
