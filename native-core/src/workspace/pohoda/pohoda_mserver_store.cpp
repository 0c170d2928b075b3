/*
 * Keeps one row per room with the address, result and time of its last saved check. Each function
 * locks the store and runs one statement on the connection the lock gives; JSON is parsed and
 * written outside the lock. A room without a row is a normal answer and not an error, while lock
 * and query failures go back to the caller.
 */
#include "workspace/pohoda/pohoda_mserver_store.hpp"

#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "workspace/pohoda/pohoda_mserver_address.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

Result<nlohmann::json> read_mserver_state(WorkspaceStore& store, std::string_view room_id) {
  // Filled inside the block below so that the lock is released before the JSON is parsed.
  std::string url;
  std::string result;
  std::string checked_at;
  {
    auto lock = store.lock();
    if (!lock) return fail(lock.error());
    auto row = sqlite::query_row(lock->connection(),
                                 "SELECT url,result,checked_at FROM pohoda_mserver_checks WHERE room_id=?", room_id);
    if (!row) return fail(row.error());
    // The outer result tells whether the query ran, the inner optional whether the room has a row.
    if (!*row) {
      return nlohmann::json{{"credentials_saved", false}, {"result", nullptr}, {"url", kDefaultMserverAddress}};
    }
    auto url_text = (*row)->text(0);
    auto result_text = (*row)->text(1);
    auto checked_text = (*row)->text(2);
    if (!url_text || !result_text || !checked_text) return fail(storage_error());
    url = std::move(*url_text);
    result = std::move(*result_text);
    checked_at = std::move(*checked_text);
  }
  // With exceptions off, text that is not JSON yields a discarded value. It is replaced by null so
  // that the address and time can still be returned.
  nlohmann::json saved = nlohmann::json::parse(result, nullptr, /*allow_exceptions=*/false);
  if (saved.is_discarded()) saved = nullptr;
  return nlohmann::json{
      {"checked_at", checked_at}, {"credentials_saved", false}, {"result", std::move(saved)}, {"url", url}};
}

Result<std::optional<std::string>> read_mserver_check_url(WorkspaceStore& store, std::string_view room_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), "SELECT url FROM pohoda_mserver_checks WHERE room_id=?", room_id);
  if (!row) return fail(row.error());
  // No row is a success with an empty optional; unlike read_mserver_state, no default address is
  // filled in.
  if (!*row) return std::optional<std::string>();
  auto url = (*row)->text(0);
  if (!url) return fail(url.error());
  return std::optional<std::string>(std::move(*url));
}

Result<void> save_mserver_check(WorkspaceStore& store, std::string_view room_id, std::string_view url,
                                const nlohmann::json& result, std::string_view checked_at) {
  // Texts come from the XML reader as valid UTF-8; replace keeps dump() from
  // throwing should that ever change.
  const std::string result_text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The INSERT names no columns, so the values must be bound in the table's own column order. ON
  // CONFLICT(room_id) needs a unique or primary key on room_id; SQLite rejects the statement
  // without one.
  auto upsert = lock->connection().prepare(
      "INSERT INTO pohoda_mserver_checks VALUES(?,?,?,?) ON CONFLICT(room_id) DO UPDATE SET url=excluded.url,"
      "result=excluded.result,checked_at=excluded.checked_at");
  if (!upsert) return fail(upsert.error());
  if (auto bound = upsert->bind_all(room_id, url, result_text, checked_at); !bound) return fail(bound.error());
  return upsert->run();
}

}  // namespace tesmora::workspace
