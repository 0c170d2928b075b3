// The responder's steps, in order; the first that produces an answer posts
// it and ends the call:
//    1. only a room with a `tavrimeno_rooms` row is answered;
//    2. a mention at the very start of the untrimmed body ("@pohoda: …");
//    3. text = the body without that mention, trimmed; lower = its full
//       Unicode lower-case form (word tests are substring tests on lower);
//    4. the connector: from the mention, else "pohoda" or "money" in lower
//       (a message without a mention never chooses "files");
//    5. a reference: group 1 of the invoice pattern, else of the why/check
//       pattern, case kept;
//    6. a question word and a reference: the newest recorded event of that
//       document (case ignored) answers;
//    7-8. a progress word or sentence: POHODA batch counts (for "pohoda"),
//       the latest recorded outcomes and up to three of their lines;
//    9. without a mention, only a question about a connector goes on;
//   10. an action word: where to start the action instead;
//   11. otherwise the persona introduces itself.
// Patterns run on ICU: "\s" is written \p{White_Space} (ICU's \s misses
// U+000B and U+0085), and a class opening "[:" would read as a property, so
// "[:\s]" is written "[\p{White_Space}:]".
#include "workspace/tavrimeno_room/conversation.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "workspace/ml/unicode_regex.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/sync_room/room_events.hpp"

namespace tesmora::workspace {

namespace {

using ml::UnicodeRegex;

constexpr std::array<std::string_view, 6> kQuestionWords = {"why", "check", "show",
                                                            "perch\u00e9", "pre\u010do", "pro\u010d"};
constexpr std::array<std::string_view, 3> kProgressWords = {"progress", "status", "attention"};
constexpr std::array<std::string_view, 2> kProgressSentences = {"what is happening", "what is happening?"};
constexpr std::array<std::string_view, 7> kActionWords = {"sync", "import", "export", "retry",
                                                          "send", "delete", "run"};
constexpr std::size_t kMaxOutcomeLines = 3;

const UnicodeRegex& mention_pattern() {
  static const UnicodeRegex pattern(
      "(?i)^@(vexo|tavrimeno|files|pohoda|money[ _-]?s3)\\b[\\p{White_Space}:]*");
  return pattern;
}
const UnicodeRegex& invoice_pattern() {
  static const UnicodeRegex pattern(
      "(?i)(?:invoice|fattura|fakt[u\u00fa]ra)\\p{White_Space}*#?\\p{White_Space}*([a-z0-9][a-z0-9/_-]{0,79})");
  return pattern;
}
const UnicodeRegex& why_check_pattern() {
  static const UnicodeRegex pattern(
      "(?i)(?:why|check)\\p{White_Space}*#?\\p{White_Space}*(\\d[a-z0-9/_-]{0,79})");
  return pattern;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Group 1 of the first match of `pattern` in `text`, or the empty text.
std::string_view first_group(const UnicodeRegex& pattern, std::string_view text) {
  auto match = pattern.first_match(text);
  if (!match || match->groups.empty() || !match->groups[0]) return {};
  return *match->groups[0];
}

// What the steps derive from one message.
struct Reading {
  bool mentioned = false;
  std::string text;
  std::string lower;
  std::string connector;
  std::string reference;
};

Reading read_message(std::string_view body) {
  Reading reading;
  std::string_view rest = body;
  if (auto mention = mention_pattern().first_match(body)) {
    reading.mentioned = true;
    const std::string name = unicode_lowercase(mention->groups.at(0).value_or(""));
    if (name == "files") {
      reading.connector = "files";
    } else if (name == "pohoda") {
      reading.connector = "pohoda";
    } else if (name.starts_with("money")) {
      reading.connector = "money_s3";
    }  // "vexo" and "tavrimeno" speak to the whole room.
    // The pattern is anchored, so the match is the body's first bytes.
    rest = body.substr(mention->whole.size());
  }
  reading.text = std::string(trim_unicode_whitespace(rest));
  reading.lower = unicode_lowercase(reading.text);
  if (!reading.mentioned) {
    if (reading.lower.find("pohoda") != std::string::npos) {
      reading.connector = "pohoda";
    } else if (reading.lower.find("money") != std::string::npos) {
      reading.connector = "money_s3";
    }
  }
  std::string_view reference = first_group(invoice_pattern(), reading.text);
  if (reference.empty()) reference = first_group(why_check_pattern(), reading.text);
  reading.reference = std::string(reference);
  return reading;
}

Result<bool> is_sync_room(sqlite::Database& db, std::string_view room_id) {
  auto row = sqlite::query_row(db, "SELECT EXISTS(SELECT 1 FROM tavrimeno_rooms WHERE room_id=?)", room_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  auto exists = (*row)->integer(0);
  if (!exists) return fail(exists.error());
  return *exists != 0;
}

// Step 6: the answer about the newest event of `reference`.
Result<std::string> reference_answer(sqlite::Database& db, std::string_view room_id, std::string_view connector,
                                     std::string_view reference) {
  auto row = sqlite::query_row(db,
                               "SELECT connector,document,body FROM tavrimeno_room_events WHERE room_id=? AND "
                               "(?='' OR connector=?) AND lower(document)=lower(?) ORDER BY rowid DESC LIMIT 1",
                               room_id, connector, connector, reference);
  if (!row) return fail(row.error());
  if (!*row) {
    return std::string(
        "I have no matching recorded error or result in this Room. Refresh the selected connection or give me "
        "the invoice reference. I have not changed any documents.");
  }
  auto event_connector = (*row)->text(0);
  auto document = (*row)->text(1);
  auto event_body = (*row)->text(2);
  if (!event_connector || !document || !event_body) return fail(storage_error());
  return "Recorded " + std::string(persona_name(*event_connector)) + " result for " + *document + ": " +
         *event_body + ". I have not changed or retried the document.";
}

struct BatchCounts {
  std::uint64_t total = 0;
  std::uint64_t successful = 0;
  std::uint64_t waiting = 0;
  std::uint64_t attention = 0;
};

// The `id` member of an item or result; a missing one (or a value that is
// no object) counts as null.
const nlohmann::json& id_of(const nlohmann::json& value) { return member_or_null(value, "id"); }

struct JsonLess {
  bool operator()(const nlohmann::json* a, const nlohmann::json* b) const { return *a < *b; }
};

// Adds one batch to the counts. Each item is matched with the first result
// of equal id in array order; the results are indexed once per batch (the
// first of equal ids kept) so a batch costs n log n, not items x results.
Result<void> count_batch(std::string_view items_text, std::string_view results_text, BatchCounts& counts) {
  const nlohmann::json items = nlohmann::json::parse(items_text, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json results = nlohmann::json::parse(results_text, nullptr, /*allow_exceptions=*/false);
  if (!items.is_array() || !results.is_array()) return fail(invalid_data());
  std::map<const nlohmann::json*, const nlohmann::json*, JsonLess> first_result;
  for (const auto& result : results) first_result.emplace(&id_of(result), &result);
  for (const auto& item : items) {
    ++counts.total;
    const auto found = first_result.find(&id_of(item));
    if (found == first_result.end()) {
      ++counts.waiting;
      continue;
    }
    const nlohmann::json& result = *found->second;
    const auto status = result.find("status");
    if (status != result.end() && status->is_string() && *status == "ok") {
      ++counts.successful;
    } else {
      ++counts.attention;
    }
  }
  return {};
}

Result<BatchCounts> pohoda_batch_counts(sqlite::Database& db, std::string_view room_id) {
  auto stmt = db.prepare("SELECT items,results FROM pohoda_local_batches WHERE room_id=?");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(room_id); !bound) return fail(bound.error());
  BatchCounts counts;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto items = row.text(0);
    if (!items) return fail(items.error());
    auto results = row.text(1);
    if (!results) return fail(results.error());
    if (auto counted = count_batch(*items, *results, counts); !counted) return fail(counted.error());
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return counts;
}

// A member of `object` when it is a text.
std::optional<std::string_view> text_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* found = find_json_member(object, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

// The newest event of each outcome (transfer, id or document), newest first,
// of `connector` (of every connector when it is empty).
std::vector<const nlohmann::json*> latest_outcomes(const nlohmann::json& events, std::string_view connector) {
  std::vector<const nlohmann::json*> latest;
  std::set<std::string> seen;
  for (const auto& event : events) {
    const std::string_view event_connector = text_member(event, "connector").value_or("");
    if (!connector.empty() && event_connector != connector) continue;
    const nlohmann::json* detail = find_json_member(event, "detail");
    std::optional<std::string_view> key;
    if (detail != nullptr) {
      key = text_member(*detail, "transfer_id");
      if (!key) key = text_member(*detail, "id");
    }
    if (!key) key = text_member(event, "document");
    if (!key || key->empty()) continue;
    if (!seen.insert(std::string(event_connector) + ":" + std::string(*key)).second) continue;
    latest.push_back(&event);
  }
  return latest;
}

std::string outcome_line(const nlohmann::json& event) {
  return "\n" + std::string(persona_name(text_member(event, "connector").value_or(""))) + ": " +
         std::string(text_member(event, "body").value_or(""));
}

// Steps 8.1 to 8.5.
Result<std::string> progress_answer(sqlite::Database& db, std::string_view room_id, const Reading& reading) {
  std::string answer;
  if (reading.connector == "pohoda") {
    auto counts = pohoda_batch_counts(db, room_id);
    if (!counts) return fail(counts.error());
    if (counts->total > 0) {
      answer = "Pohoda local: " + std::to_string(counts->successful) + " of " + std::to_string(counts->total) +
               " invoice items reported successful; " + std::to_string(counts->waiting) +
               " waiting for Pohoda; " + std::to_string(counts->attention) +
               " need attention. These counts come from your prepared batches and matching local XML responses.";
    }
  }
  auto events = load_recent_room_events(db, room_id);
  if (!events) return fail(events.error());
  const auto latest = latest_outcomes(*events, reading.connector);
  std::vector<const nlohmann::json*> attention;
  for (const nlohmann::json* event : latest) {
    if (text_member(*event, "level") == std::optional<std::string_view>("error")) attention.push_back(event);
  }
  const std::string name(persona_name(reading.connector));
  if (!answer.empty()) {
    // The batch header stands for the head.
  } else if (latest.empty()) {
    answer = name + " has no recorded outcomes in this Room yet. Open its controls to check setup or preview a "
                    "transfer.";
  } else {
    answer = name + ": " + std::to_string(latest.size()) + " latest recorded outcomes; " +
             std::to_string(attention.size()) +
             " need attention. These are the latest Room records, not a count of all company invoices.";
  }
  const auto& lines = reading.lower.find("attention") != std::string::npos ? attention : latest;
  for (std::size_t i = 0; i < lines.size() && i < kMaxOutcomeLines; ++i) answer += outcome_line(*lines[i]);
  return answer;
}

std::string action_answer(std::string_view connector) {
  const std::string_view name = connector.empty() ? std::string_view("sync") : persona_name(connector);
  return "Open the " + std::string(name) +
         " controls to choose files or documents and review the action. I have not started a transfer or changed "
         "any accounting records. You can ask me to show progress or check an invoice here.";
}

std::string introduction(std::string_view connector) {
  return "You\u2019re talking to " + std::string(persona_name(connector)) +
         ". Ask \u2018show sync progress\u2019, \u2018what needs attention?\u2019 or \u2018check invoice 354\u2019. "
         "I answer from this Room\u2019s recorded results. Use the transfer controls to review an action.";
}

}  // namespace

std::string_view persona_name(std::string_view connector) {
  if (connector == "files") return "Files";
  if (connector == "pohoda") return "Pohoda";
  if (connector == "money_s3") return "Money S3";
  return "Tavrimeno Vexo";
}

Result<void> post_persona_message(sqlite::Database& db, std::string_view room_id, std::string_view connector,
                                  std::string_view text) {
  const std::string sender_id =
      std::string(kPersonaPrefix) + std::string(connector.empty() ? std::string_view("diagnostics") : connector);
  auto posted = rooms::append_room_message(db, room_id, sender_id, persona_name(connector), "message", text);
  if (!posted) return fail(posted.error());
  return {};
}

Result<void> answer_room_message(sqlite::Database& db, std::string_view room_id, std::string_view body) {
  auto sync_room = is_sync_room(db, room_id);
  if (!sync_room) return fail(sync_room.error());
  if (!*sync_room) return {};
  const Reading reading = read_message(body);

  const bool question = contains_any(reading.lower, kQuestionWords);
  if (question && !reading.reference.empty()) {
    auto answer = reference_answer(db, room_id, reading.connector, reading.reference);
    if (!answer) return fail(answer.error());
    // Without a mention the whole room answers, whatever the words chose.
    return post_persona_message(db, room_id, reading.mentioned ? std::string_view(reading.connector) : "", *answer);
  }

  bool progress = contains_any(reading.lower, kProgressWords);
  for (const std::string_view sentence : kProgressSentences) progress = progress || reading.lower == sentence;
  if (progress) {
    auto answer = progress_answer(db, room_id, reading);
    if (!answer) return fail(answer.error());
    return post_persona_message(db, room_id, reading.connector, *answer);
  }

  if (!reading.mentioned && (!question || reading.connector.empty())) return {};
  if (contains_any(reading.lower, kActionWords)) {
    return post_persona_message(db, room_id, reading.connector, action_answer(reading.connector));
  }
  return post_persona_message(db, room_id, reading.connector, introduction(reading.connector));
}

}  // namespace tesmora::workspace
