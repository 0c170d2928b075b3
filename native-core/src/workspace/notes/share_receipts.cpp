/*
 * Turns the description of one share into a row of `share_receipts`, and reads the rows back as
 * JSON. Saving first does all that needs no database (checking the texts and the count, drawing
 * the id, taking the time) and only then takes the store lock, so a malformed request is refused
 * without waiting for it. The lock then stays held to the end of the function, which keeps other
 * lock holders from coming between the note lookup and the insert. Listing holds the same lock
 * while it steps through its query.
 */
#include "workspace/notes/share_receipts.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {

// The member "words" when it is a JSON integer from 0 to kMaxSharedWords;
// a fraction, a text, a boolean or a missing member gives none.
std::optional<std::int64_t> word_count(const nlohmann::json& data) {
  const nlohmann::json* it = find_json_member(data, "words");
  if (it == nullptr) return std::nullopt;
  if (it->is_number_unsigned()) {  // checked apart: it may lie above the signed range
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMaxSharedWords)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  // A parsed -1 passes this test and fails the range check below; 12.0 is a floating-point number
  // to the library, so it gives none although its value is whole.
  if (!it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < 0 || value > kMaxSharedWords) return std::nullopt;
  return value;
}

}  // namespace

Result<nlohmann::json> save_share_receipt(WorkspaceStore& store, const nlohmann::json& data) {
  const std::string_view destination = json_str(data, "destination");
  const std::string_view scope = json_str(data, "scope");
  if ((destination != "clipboard" && destination != "file") || (scope != "selection" && scope != "all")) {
    return fail(invalid_share_target());
  }
  const auto words = word_count(data);
  if (!words) return fail(invalid_word_count());
  auto id = random_id();
  if (!id) return fail(id.error());
  const std::string_view note_id = json_str(data, "note_id");
  std::string created_at = now_rfc3339();

  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Loaded only to prove that the note exists; its content is dropped, and a failure goes to the
  // caller as load_note reports it.
  if (auto note = load_note(lock->connection(), note_id); !note) return fail(note.error());
  // No column names are given, so the order of the bound values must follow the order of the
  // table's columns.
  auto insert = lock->connection().prepare("INSERT INTO share_receipts VALUES(?,?,?,?,?,?)");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(*id, note_id, destination, scope, *words, created_at); !bound) {
    return fail(bound.error());
  }
  if (auto done = insert->run(); !done) return fail(done.error());
  // The id and the time are moved out only now, after the insert that was bound to them has run.
  return nlohmann::json{{"created_at", std::move(created_at)}, {"destination", destination},
                        {"id", std::move(*id)},                 {"note_id", note_id},
                        {"scope", scope},                       {"words", *words}};
}

Result<nlohmann::json> list_share_receipts(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Title and space come from the note as it is now, so renaming a note also changes the title
  // shown with its older receipts.
  auto stmt = lock->connection().prepare(
      "SELECT r.id,r.note_id,r.destination,r.scope,r.words,r.created_at,n.title,n.space_id "
      "FROM share_receipts r JOIN notes n ON n.id=r.note_id ORDER BY r.created_at DESC,r.rowid DESC");
  if (!stmt) return fail(stmt.error());
  // Starts as an array so that a table without receipts answers [] and not null.
  auto receipts = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    auto note_id = row.text(1);
    auto destination = row.text(2);
    auto scope = row.text(3);
    auto words = row.integer(4);
    auto created_at = row.text(5);
    auto title = row.text(6);
    auto space_id = row.text(7);
    // One column of an unexpected type fails the whole listing; the receipts gathered so far are
    // discarded.
    if (!id || !note_id || !destination || !scope || !words || !created_at || !title || !space_id) {
      return fail(storage_error());
    }
    receipts.push_back({{"created_at", std::move(*created_at)},
                        {"destination", std::move(*destination)},
                        {"id", std::move(*id)},
                        {"note_id", std::move(*note_id)},
                        {"note_title", std::move(*title)},
                        {"scope", std::move(*scope)},
                        {"space_id", std::move(*space_id)},
                        {"words", *words}});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return receipts;
}

}  // namespace tesmora::workspace
