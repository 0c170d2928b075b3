/*
 * Finds the one JSON-RPC message in a reply that may be plain JSON or an event stream, without
 * being told which. Each chunk goes through two scans, one treating the whole body as a single
 * value and one looking at "data:" lines, and the first to yield a message wins. The scans only
 * track where a value could end; the lenient parser decides whether it is valid. Scan state lives
 * in the reader, so a chunk may break off anywhere, even inside an escape or the prefix.
 */
#include "workspace/assistant/connector_tools/mcp_reply.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::connectors {
namespace {

using Scan = McpReplyReader::ValueScan;
using Phase = Scan::Phase;

constexpr std::string_view kDataPrefix = "data:";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The states of a JSON number: 1 after "-", 2 a lone "0", 3 integer digits,
// 4 after ".", 5 fraction digits, 6 after "e", 7 after the exponent's sign,
// 8 exponent digits; 0 is no valid continuation.
int next_number_state(int state, char c) {
  switch (state) {
    case 1:
      return c == '0' ? 2 : is_ascii_digit(c) ? 3 : 0;
    case 2:
      return c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : 0;
    case 3:
      return is_ascii_digit(c) ? 3 : c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : 0;
    case 4:
      return is_ascii_digit(c) ? 5 : 0;
    case 5:
      return is_ascii_digit(c) ? 5 : (c == 'e' || c == 'E') ? 6 : 0;
    case 6:
      return (c == '+' || c == '-') ? 7 : is_ascii_digit(c) ? 8 : 0;
    case 7:
    case 8:
      return is_ascii_digit(c) ? 8 : 0;
    default:
      return 0;
  }
}
// For "-0.5e3" the states run 1, 2, 4, 5, 6, 8; the text could end after "-0", "-0.5" or "-0.5e3",
// but not after "-", "-0." or "-0.5e".
bool number_complete(int state) { return state == 2 || state == 3 || state == 5 || state == 8; }
bool literal_complete(const std::string& text) { return text == "true" || text == "false" || text == "null"; }

// Moves `scan` over one more byte of its text.
void advance(Scan& scan, char c) {
  switch (scan.phase) {
    case Phase::lead:
      if (is_json_space(c)) return;
      // An event stream usually dies here as a whole body: the "d" of "data:" starts no JSON
      // value, so only the line scan goes on.
      if (c == '{' || (c == '[' && !scan.objects_only)) {
        scan.phase = Phase::structure;
        scan.depth = 1;
      } else if (scan.objects_only) {
        scan.phase = Phase::dead;
      } else if (c == '"') {
        scan.phase = Phase::string;
      } else if (c == '-' || is_ascii_digit(c)) {
        scan.phase = Phase::number;
        scan.number_state = c == '-' ? 1 : c == '0' ? 2 : 3;
      } else if (c == 't' || c == 'f' || c == 'n') {
        scan.phase = Phase::literal;
        scan.literal.assign(1, c);
      } else {
        scan.phase = Phase::dead;
      }
      return;
    case Phase::structure:
      // Brackets inside strings must not count, and an escaped quote must not end the string.
      if (scan.in_string) {
        if (scan.escape) {
          scan.escape = false;
        } else if (c == '\\') {
          scan.escape = true;
        } else if (c == '"') {
          scan.in_string = false;
        }
      } else if (c == '"') {
        scan.in_string = true;
      } else if (c == '{' || c == '[') {
        // Bracket kinds are not matched: "[}" closes too, and the parser then refuses it.
        ++scan.depth;
      } else if ((c == '}' || c == ']') && --scan.depth == 0) {
        scan.phase = Phase::closed;
      }
      return;
    case Phase::string:
      if (scan.escape) {
        scan.escape = false;
      } else if (c == '\\') {
        scan.escape = true;
      } else if (c == '"') {
        scan.phase = Phase::closed;
      }
      return;
    case Phase::number:
      // A number has no closing mark, so white space ends it; until then may_be_complete goes by
      // the state alone.
      if (is_json_space(c)) {
        scan.phase = number_complete(scan.number_state) ? Phase::closed : Phase::dead;
      } else {
        scan.number_state = next_number_state(scan.number_state, c);
        if (scan.number_state == 0) scan.phase = Phase::dead;
      }
      return;
    case Phase::literal:
      if (is_json_space(c)) {
        // Five characters are enough to hold "false", the longest literal; a sixth makes the scan
        // dead.
        scan.phase = literal_complete(scan.literal) ? Phase::closed : Phase::dead;
      } else if (scan.literal.size() < 5) {
        scan.literal.push_back(c);
      } else {
        scan.phase = Phase::dead;
      }
      return;
    case Phase::closed:
      // Only white space may follow a finished value; anything else means the text is not one JSON
      // value.
      if (!is_json_space(c)) scan.phase = Phase::dead;
      return;
    case Phase::dead:
      return;
  }
}

// True when the text scanned so far may be one whole JSON value (a parse
// decides); before that, no parse can succeed.
bool may_be_complete(const Scan& scan) {
  return scan.phase == Phase::closed || (scan.phase == Phase::number && number_complete(scan.number_state)) ||
         (scan.phase == Phase::literal && literal_complete(scan.literal));
}

}  // namespace

bool McpReplyReader::feed(std::string_view chunk) {
  // Written as a subtraction, which cannot wrap because the buffer never exceeds the limit.
  // Exactly 2,000,000 bytes still fit.
  if (chunk.size() > kMaxMcpReplyBytes - buffer_.size()) return false;
  // Once the message is found, later chunks are dropped, though one too large for the remaining
  // room is still refused.
  if (message_) return true;
  const std::size_t from = buffer_.size();
  buffer_.append(chunk);
  scan_whole(from);
  if (!whole_tried_ && may_be_complete(whole_)) try_whole();
  if (message_) return true;
  scan_lines(from);
  // Judges a line as soon as its object closes, so a server that keeps the stream open without
  // sending the LF does not hold up the reply.
  if (!message_ && data_line_ && !line_tried_ && may_be_complete(line_)) judge_line(line_start_, buffer_.size());
  return true;
}

void McpReplyReader::finish() {
  // Covers a last line without LF whose scan never closed, such as one that trimming can still
  // turn into a valid object.
  if (!message_ && data_line_ && !line_tried_) judge_line(line_start_, buffer_.size());
}

void McpReplyReader::scan_whole(std::size_t from) {
  for (std::size_t i = from; i < buffer_.size() && whole_.phase != Phase::dead; ++i) {
    // A byte order mark may open the text; the parser skips it.
    if (i < 3 && (bom_seen_ == i) && (i > 0 || static_cast<unsigned char>(buffer_[0]) == 0xEF)) {
      static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
      // Once the first byte is 0xEF the next two must complete the mark. The count is a member, so
      // the mark may be split between chunks.
      if (static_cast<unsigned char>(buffer_[i]) != kBom[i]) {
        whole_.phase = Phase::dead;
        return;
      }
      ++bom_seen_;
      continue;
    }
    advance(whole_, buffer_[i]);
  }
}

void McpReplyReader::try_whole() {
  whole_tried_ = true;  // a text that failed once can never parse later
  if (auto value = json::parse_lenient(buffer_, extensions::kMaxServiceJsonDepth)) message_ = std::move(*value);
}

void McpReplyReader::scan_lines(std::size_t from) {
  for (std::size_t i = from; i < buffer_.size() && !message_; ++i) {
    const char c = buffer_[i];
    if (c == '\n') {
      // The scan's state is not asked here: a no-break space before the object makes the scan
      // dead, yet trimming removes it and the parse can succeed.
      if (data_line_ && !line_tried_) judge_line(line_start_, i);
      line_start_ = i + 1;
      prefix_seen_ = 0;
      data_line_ = false;
      line_tried_ = false;
      continue;
    }
    if (data_line_) {
      advance(line_, c);
    } else if (prefix_seen_ < kDataPrefix.size()) {
      if (c == kDataPrefix[prefix_seen_]) {
        if (++prefix_seen_ == kDataPrefix.size()) {
          data_line_ = true;
          // Each data line starts a fresh scan, so nothing from an earlier line carries over.
          line_ = Scan{.objects_only = true};
        }
      } else {
        // One past the full length matches neither branch, so the rest of the line is skipped
        // until LF resets it.
        prefix_seen_ = kDataPrefix.size() + 1;  // not a data line
      }
    }
  }
}

void McpReplyReader::judge_line(std::size_t begin, std::size_t end) {
  // Set before the parse so that a line judged early is not parsed again at its LF or in finish.
  line_tried_ = true;
  // `begin` is the start of the line, prefix included. For the 18 bytes data: {"result":1} the
  // text is the 13 after the colon, and trimming leaves the 12 of the object; a CR before the LF
  // goes the same way.
  const std::string text = to_utf8_lossy(std::string_view(buffer_).substr(begin + kDataPrefix.size(),
                                                                          end - begin - kDataPrefix.size()));
  auto value = json::parse_lenient(trim_unicode_whitespace(text), extensions::kMaxServiceJsonDepth);
  // Other messages, such as notifications sent ahead of the answer, are passed over and the search
  // goes on with the next line.
  if (value && (find_json_member(*value, "result") != nullptr || find_json_member(*value, "error") != nullptr)) {
    message_ = std::move(*value);
  }
}

}  // namespace tesmora::workspace::assistant::connectors
