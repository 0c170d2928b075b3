// The answer text of a Responses event stream (server-sent events), read
// whole before parsing.
//
// Only lines that begin with "data:" count (event names, ids, comments,
// blank lines and the grouping into events are ignored); lines end at LF,
// one CR before it is dropped, and a last line without LF counts. A payload
// (trimmed) of "[DONE]" is skipped; any other must be JSON, whose "type":
//   "response.output_text.delta"   appends its "delta" text
//   "response.completed"           marks the answer complete (reading goes on)
//   "response.failed", "response.incomplete", "error"   provider_generation
// Errors: provider_network for a payload that is not JSON; incomplete_stream
// when no "response.completed" came. Bytes that are not UTF-8 read as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {

[[nodiscard]] Result<std::string> parse_response_events(std::string_view body);

}  // namespace tesmora::workspace::assistant
