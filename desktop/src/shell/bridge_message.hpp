// Reading one call message a page posts to the native bridge.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::shell {

// `text` as a bridge call: a JSON object with an integer "id" and a string
// "command" (and, optionally, "args"). Anything else is none: text that is
// not JSON, nested 128 levels or more, or of another shape. The depth cap
// keeps over-deep page data away from the recursive writers downstream.
[[nodiscard]] std::optional<nlohmann::json> read_bridge_message(std::string_view text);

}  // namespace tesmora::shell
