// The lenient JSON reader: any RFC 8259 text that nlohmann's own parser
// takes (a repeated key keeps its last value, number kinds as nlohmann reads
// them), with one rule added: nesting is capped. nlohmann parses without
// recursion, but copies, writes and compares values recursively, so a reply
// nested hundreds of thousands of levels deep would exhaust the stack the
// first time it is copied or written; such a text is refused here instead.
//
// Depth is counted as in strict_reader.hpp: `max_depth` arrays and objects
// inside one another are read, one more is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

// The value of `text`, or none when it is not JSON or nests deeper than
// `max_depth`.
[[nodiscard]] std::optional<nlohmann::json> parse_lenient(std::string_view text, std::size_t max_depth);

}  // namespace tesmora::json
