// Shared pieces of the client's record readers and writers: a strict parse of
// a JSON document, the wiping of a parsed value that held secrets, a compact
// JSON string writer into a wiped buffer, and the control-character test that
// keeps service texts out of headers and addresses.
//
// The strict parse is json::parse_strict with the client's depth rule:
// nesting of 128 levels or more is refused.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/secret.hpp"

namespace tesmora::tavrimeno::detail {

// The value, or empty when `text` is not one strict JSON document.
std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// Wipes every string inside `value` (keys are not secret and stay).
void wipe_json_strings(nlohmann::json& value);

// Appends `text` as a JSON string (quotes, standard escaping) to `out`.
void append_json_string(SecretString& out, std::string_view text);

}  // namespace tesmora::tavrimeno::detail
