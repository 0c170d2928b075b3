/*
 * Keeps the assistant's host id, per-space settings and chat history in SQLite. The database
 * operations share one path: take the store lock, prepare and bind a statement, run it or walk its
 * rows, and pass the first error up. create_assistant_tables has to run before the others, since
 * they expect the tables to exist. Turns are ordered by rowid, that is by insertion, and not by
 * created_at.
 */
#include "workspace/assistant/assistant_store.hpp"

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace::assistant {

namespace {

// The `spaces` table is referenced and seeded here but not created, so it must exist before this
// batch runs. The primary key on request_id is what turns a second insert of the same request into
// an error. OR IGNORE leaves an existing `tavrimeno` row and its name untouched.
constexpr std::string_view kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS assistant_meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS assistant_settings(space_id TEXT PRIMARY KEY REFERENCES spaces(id),"
    "settings TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS assistant_turns(request_id TEXT PRIMARY KEY,space_id TEXT NOT NULL "
    "REFERENCES spaces(id),request_hash TEXT NOT NULL,user_text TEXT NOT NULL,assistant_text TEXT NOT NULL,"
    "provider TEXT NOT NULL,model TEXT NOT NULL,created_at TEXT NOT NULL);"
    "INSERT OR IGNORE INTO spaces(id,name) VALUES('tavrimeno','Tavrimeno');";

// Not part of the table definitions above: it only lets the per-space reads
// below skip the rows of other spaces. Without it a space whose turns are
// old is read by walking the whole history backwards.
constexpr std::string_view kTurnsBySpaceIndex =
    "CREATE INDEX IF NOT EXISTS assistant_turns_space ON assistant_turns(space_id);";

// A fresh id is offered on every open, but the primary key on `key` makes OR IGNORE drop it once a
// host_id row exists, so the first one stays.
constexpr std::string_view kInsertHostId = "INSERT OR IGNORE INTO assistant_meta VALUES('host_id',?1)";
constexpr std::string_view kSelectHostId = "SELECT value FROM assistant_meta WHERE key='host_id'";
constexpr std::string_view kSelectSettings = "SELECT settings FROM assistant_settings WHERE space_id=?1";
// The inner query takes the newest 40 rows and the outer one turns them round: with rowids 1 to 50
// for a space it picks 50 down to 11 and returns 11 up to 50. A single ascending query with the
// limit would give the oldest 40 instead.
constexpr std::string_view kSelectPageTurns =
    "SELECT request_id,user_text,assistant_text,provider,model,created_at FROM (SELECT rowid,* FROM "
    "assistant_turns WHERE space_id=?1 ORDER BY rowid DESC LIMIT 40) ORDER BY rowid";
// `excluded` is the row that could not be inserted, so a second save replaces the whole JSON text
// and merges nothing from the old one.
constexpr std::string_view kUpsertSettings =
    "INSERT INTO assistant_settings VALUES(?1,?2) ON CONFLICT(space_id) DO UPDATE SET "
    "settings=excluded.settings";
constexpr std::string_view kSelectTurn =
    "SELECT request_hash,assistant_text FROM assistant_turns WHERE request_id=?1";
// No column list is given, so the eight values rely on the column order of the table definition.
// Adding or moving a column there breaks this insert.
constexpr std::string_view kInsertTurn = "INSERT INTO assistant_turns VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
// Same newest-then-reversed shape as the page query, but with 8 turns, so a conversation carries
// at most 16 earlier messages.
constexpr std::string_view kSelectRecentTurns =
    "SELECT user_text,assistant_text FROM (SELECT rowid,user_text,assistant_text FROM assistant_turns "
    "WHERE space_id=?1 ORDER BY rowid DESC LIMIT 8) ORDER BY rowid";

constexpr std::size_t kMaxModelBytes = 200;

// "urn:uuid:" and the first 32 digits grouped 8-4-4-4-12.
std::string host_id_from(std::string_view digits) {
  // Needs at least 20 digits, because substr throws when its start lies past the end, and 32 to
  // fill the last group. For example, 0123456789abcdef0123456789abcdef becomes
  // 01234567-89ab-cdef-0123-456789abcdef after the prefix.
  std::string id = "urn:uuid:";
  id.append(digits.substr(0, 8)).push_back('-');
  id.append(digits.substr(8, 4)).push_back('-');
  id.append(digits.substr(12, 4)).push_back('-');
  id.append(digits.substr(16, 4)).push_back('-');
  id.append(digits.substr(20, 12));
  return id;
}

// Every text column of the current row, in order.
Result<std::vector<std::string>> row_texts(const sqlite::Statement& stmt, int columns) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(columns));
  // Stops at the first column that cannot be read, so a caller gets either an error or exactly
  // `columns` texts, which it may index without a further check.
  for (int column = 0; column < columns; ++column) {
    auto text = stmt.text(column);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

Result<void> create_assistant_tables(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // The tables come first because the index names assistant_turns and the host id goes into
  // assistant_meta. A failure midway leaves the earlier steps in place, and the next open repeats
  // them without harm.
  if (auto created = db.execute(kSchemaBatch); !created) return fail(created.error());
  if (auto indexed = db.execute(kTurnsBySpaceIndex); !indexed) return fail(indexed.error());
  auto digits = random_id();
  if (!digits) return fail(digits.error());
  auto insert = db.prepare(kInsertHostId);
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(host_id_from(*digits)); !bound) return fail(bound.error());
  if (auto done = insert->run(); !done) return fail(done.error());
  return {};
}

Result<std::string> read_host_id(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), kSelectHostId);
  if (!row) return fail(row.error());
  // A query that worked but found no row is a fault here, since the host id is written when the
  // tables are created.
  if (!*row) return fail(storage_error());
  return (*row)->text(0);
}

Result<AssistantSpace> read_assistant_space(WorkspaceStore& store, std::string_view space_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();

  AssistantSpace space;
  auto row = sqlite::query_row(db, kSelectSettings, space_id);
  if (!row) return fail(row.error());
  if (*row) {
    auto text = (*row)->text(0);
    if (!text) return fail(text.error());
    // With exceptions off, bad text gives a discarded value instead of a throw, and the next check
    // turns that into an error.
    space.settings.get() = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (space.settings.get().is_discarded()) return fail(invalid_data());
  } else {
    // These defaults are only returned, not stored, so a space has no settings row until its first
    // save.
    space.settings.get() = {{"provider", "ollama"},
                      {"model", ""},
                      {"mascot", space_id == "tavrimeno" ? "Cheetah" : "Default"}};
  }

  auto turns = db.prepare(kSelectPageTurns);
  if (!turns) return fail(turns.error());
  if (auto bound = turns->bind_all(space_id); !bound) return fail(bound.error());
  // Set before the rows are read, so a space without turns gives an empty array.
  space.turns.get() = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*turns, [&](const sqlite::Statement& row) -> Result<void> {
    auto texts = row_texts(row, 6);
    if (!texts) return fail(texts.error());
    // The indices follow the SELECT list of kSelectPageTurns, so a column moved there has to move
    // here too.
    auto& t = *texts;
    space.turns.get().push_back(nlohmann::json{{"id", std::move(t[0])},
                                         {"user", std::move(t[1])},
                                         {"assistant", std::move(t[2])},
                                         {"provider", std::move(t[3])},
                                         {"model", std::move(t[4])},
                                         {"created_at", std::move(t[5])}});
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return space;
}

Result<void> save_assistant_settings(WorkspaceStore& store, std::string_view space_id,
                                     std::string_view provider, std::string_view model,
                                     std::string_view mascot) {
  // nlohmann::json orders members by name: mascot, model, provider.
  const nlohmann::json settings = {{"provider", provider}, {"model", model}, {"mascot", mascot}};
  // The JSON text is built before the lock is taken, so refused input does not touch the store.
  std::string text;
  try {
    text = settings.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());  // a text that is not valid UTF-8
  }
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto upsert = lock->connection().prepare(kUpsertSettings);
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(space_id, text); !bound) return fail(bound.error());
  return upsert->run();
}

Result<std::optional<StoredTurn>> find_assistant_turn(WorkspaceStore& store, std::string_view request_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), kSelectTurn, request_id);
  if (!row) return fail(row.error());
  // An empty optional is a success that means the request id is new. Callers must keep it apart
  // from an error.
  if (!*row) return std::optional<StoredTurn>();
  auto texts = row_texts(**row, 2);
  if (!texts) return fail(texts.error());
  return StoredTurn{std::move((*texts)[0]), std::move((*texts)[1])};
}

Result<void> insert_assistant_turn(WorkspaceStore& store, const NewTurn& turn) {
  // The time is taken before waiting for the lock, so two threads may store turns whose created_at
  // order differs from their rowid order. The reads sort by rowid and are not affected.
  const std::string created_at = now_rfc3339();
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto insert = lock->connection().prepare(kInsertTurn);
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(turn.request_id, turn.space_id, turn.request_hash, turn.user_text,
                                    turn.assistant_text, turn.provider, turn.model, created_at);
      !bound)
    return fail(bound.error());
  return insert->run();
}

Result<std::vector<std::pair<std::string, std::string>>> read_recent_turns(WorkspaceStore& store,
                                                                            std::string_view space_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto stmt = lock->connection().prepare(kSelectRecentTurns);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(space_id); !bound) return fail(bound.error());
  std::vector<std::pair<std::string, std::string>> turns;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto texts = row_texts(row, 2);
    if (!texts) return fail(texts.error());
    turns.emplace_back(std::move((*texts)[0]), std::move((*texts)[1]));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return turns;
}

// `allow_empty` matters only for an empty name. The ranges are compared directly, so the locale
// plays no part and bytes outside ASCII are refused: "llama3.2:3b" passes, while "my model" fails
// at the space.
bool validate_model_name(std::string_view name, bool allow_empty) {
  if (name.size() > kMaxModelBytes) return false;
  if (name.empty()) return allow_empty;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '_' || c == ':' || c == '/' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace tesmora::workspace::assistant
