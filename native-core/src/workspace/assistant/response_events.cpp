/*
 * Collects the answer text from a finished event stream in one pass over its lines. Text deltas
 * add up in order, and the result is returned only if the completed event was seen; any error
 * discards the text gathered so far.
 */
#include "workspace/assistant/response_events.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/provider_http.hpp"

namespace tesmora::workspace::assistant {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> parse_response_events(std::string_view body) {
  // Declared outside the block because `body` becomes a view of it and is read until the function
  // returns.
  std::string lossy;
  if (!is_valid_utf8(body)) {
    lossy = to_utf8_lossy(body);
    body = lossy;
  }
  std::string answer;
  bool completed = false;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // After a final LF `start` equals the size, so the loop ends without an extra empty line.
    start = end == std::string_view::npos ? body.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    const std::string_view payload = trim(line.substr(5));
    if (payload == "[DONE]") continue;

    const auto parsed = json::parse_lenient(payload, json::kMaxRecordDepth);
    if (!parsed) return fail(provider_network_error());
    const nlohmann::json& event = *parsed;
    const std::string_view type = json_str(event, "type");
    if (type == "response.output_text.delta") {
      answer.append(json_str(event, "delta"));
    } else if (type == "response.completed") {
      // Doesn't return yet, so a failure event or a payload that is not JSON later in the stream
      // still turns the answer into an error.
      completed = true;
    } else if (type == "response.failed" || type == "response.incomplete" || type == "error") {
      return fail(provider_generation_failed());
    }
  }
  // Reached when the stream ended early, even if deltas had arrived: a partial answer is not
  // returned.
  if (!completed) return fail(incomplete_stream());
  return answer;
}

}  // namespace tesmora::workspace::assistant
