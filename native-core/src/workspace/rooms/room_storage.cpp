/*
 * Keeps small JSON settings by key in the workspace's own database, for workspaces other than the
 * main one. Key and workspace are checked before the lock is taken; the path then selects a read
 * or an upsert. A write must pass a limit on its own size and one on the total, both measured on
 * the serialized text that is stored.
 */
#include "workspace/rooms/room_storage.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "workspace/rooms/room_errors.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::size_t kMaxKeyBytes = 100;
constexpr std::size_t kMaxValueBytes = 0x20000;
// Eight values of the largest size fill this exactly: 8 x 131,072 = 1,048,576.
constexpr std::int64_t kMaxRoomBytes = 0x100000;

bool valid_key(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyBytes &&
         std::all_of(key.begin(), key.end(), [](char c) {
           // Explicit ranges keep the test to ASCII whatever the locale; any byte of a multi-byte
           // UTF-8 character fails it.
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

}  // namespace

Result<nlohmann::json> provider_room_setting(Workspace& workspace, std::string_view path,
                                             const nlohmann::json& data) {
  const std::string key(json_str(data, "key"));
  if (workspace.is_main() || !valid_key(key)) return fail(rooms::invalid_setting_key());

  auto lock = workspace.store().lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Runs for reads too, since a get may be the first request and its SELECT needs the table.
  if (auto made = db.execute(
          "CREATE TABLE IF NOT EXISTS provider_room_settings(key TEXT PRIMARY KEY,value TEXT NOT NULL)");
      !made) {
    return fail(made.error());
  }

  if (!path.ends_with("/set")) {
    auto row = sqlite::query_row(db, "SELECT value FROM provider_room_settings WHERE key=?", key);
    if (!row) return fail(row.error());
    if (!*row) return nlohmann::json(nullptr);
    auto text = (*row)->text(0);
    if (!text) return fail(text.error());
    auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // Null therefore answers three cases: no such key, a stored null, and stored text that does
    // not parse.
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
  }

  const nlohmann::json* value = find_json_member(data, "value");
  if (value == nullptr) return fail(rooms::setting_value_missing());
  const std::string text = value->dump();
  if (text.size() > kMaxValueBytes) return fail(rooms::setting_too_large());
  // The key's own row is left out because the upsert replaces it, so only its new size counts. The
  // cast makes length() count bytes rather than characters, matching text.size(), and COALESCE
  // turns the NULL sum of no rows into 0.
  auto others = sqlite::query_row(
      db, "SELECT COALESCE(SUM(length(CAST(value AS BLOB))),0) FROM provider_room_settings WHERE key<>?", key);
  if (!others) return fail(others.error());
  if (!*others) return fail(storage_error());  // an aggregate always has its row
  auto used = (*others)->integer(0);
  if (!used) return fail(used.error());
  // With 1,000,000 bytes in other rows, a text of 48,576 bytes just fits and one of 48,577 is
  // refused.
  if (*used + static_cast<std::int64_t>(text.size()) > kMaxRoomBytes) {
    return fail(rooms::room_settings_full());
  }
  auto insert = db.prepare(
      "INSERT INTO provider_room_settings VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
      "value=excluded.value");
  if (!insert) return fail(insert.error());
  if (auto bound = insert->bind_all(key, text); !bound) return fail(bound.error());
  if (auto done = insert->run(); !done) return fail(done.error());
  return nlohmann::json{{"saved", true}};
}

}  // namespace tesmora::workspace
