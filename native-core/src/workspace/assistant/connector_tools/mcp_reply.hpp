// The reader of one reply of the mail service's MCP endpoint: either a plain
// JSON body or a server-sent event stream whose "data:" lines carry JSON-RPC
// messages. The body arrives in chunks; after each chunk the reader says
// whether the message is complete:
//   - the whole body so far, as one JSON text, is the message (any value);
//   - else the first line starting "data:" whose rest, trimmed of Unicode
//     white space, is a JSON object with a member "result" or "error".
// Lines end at LF (the text after the last LF counts as a line too); each
// line is read as UTF-8 with ill-formed bytes replaced.
//
// Every byte is scanned once: the reader carries a bracket and string scan
// across chunks, for the whole body and for the current line, and parses
// only a text whose value has closed (or a line that has ended), so a server
// that trickles a large body costs linear time, not quadratic.
//
// Not thread-safe; one reader per reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"

namespace tesmora::workspace::assistant::connectors {

// The largest reply body read.
inline constexpr std::size_t kMaxMcpReplyBytes = 2'000'000;

class McpReplyReader {
 public:
  // Appends `chunk` and looks for the message. False, with nothing
  // appended, when the body would grow beyond 2,000,000 bytes.
  bool feed(std::string_view chunk);
  // The body has ended: judges its last line if nothing else has.
  void finish();
  // The message once found; null before.
  const nlohmann::json* message() const { return message_ ? &message_->get() : nullptr; }

  // How a scan of a JSON text stands (shared by the whole body and a line).
  struct ValueScan {
    enum class Phase { lead, structure, string, number, literal, closed, dead };
    Phase phase = Phase::lead;
    std::size_t depth = 0;
    bool in_string = false;
    bool escape = false;
    int number_state = 0;
    std::string literal;
    bool objects_only = false;  // a line's value: only an object can qualify
  };

 private:
  void scan_whole(std::size_t from);
  void scan_lines(std::size_t from);
  void judge_line(std::size_t begin, std::size_t end);
  void try_whole();

  std::string buffer_;
  std::optional<json::AnyValue> message_;
  // The whole body.
  ValueScan whole_;
  std::size_t bom_seen_ = 0;
  bool whole_tried_ = false;
  // The current (unterminated) line.
  std::size_t line_start_ = 0;
  std::size_t prefix_seen_ = 0;  // bytes of "data:" matched
  bool data_line_ = false;
  bool line_tried_ = false;
  ValueScan line_;
};

}  // namespace tesmora::workspace::assistant::connectors
