// application/x-www-form-urlencoded text, as the WHATWG URL Standard parses
// and serialises it (URL queries, HTML form bodies).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret.hpp"

namespace tesmora {

// The name/value pairs of `text` in order: split at "&" (empty pieces
// skipped), name and value split at the first "=", "+" read as a space,
// percent-escapes decoded, and the bytes read as UTF-8 with every invalid
// sequence replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// `text` with every byte outside ASCII letters, digits and "*-._" written as
// "%XX" (upper case), and spaces as "+".
std::string form_urlencode(std::string_view text);

// "name=value&…" of `fields` in the given order, each encoded by
// form_urlencode(), in a wiped buffer (form bodies carry tokens and
// passwords; the encoding scratch is wiped too).
SecretString secret_form_body(std::span<const std::pair<std::string_view, std::string_view>> fields);

}  // namespace tesmora
