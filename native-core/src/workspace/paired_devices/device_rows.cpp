/*
 * Looks paired devices up by the SHA-256 of their token, records their visits, lists them and
 * revokes them. authenticate_device chains the steps: find_active_device reads the row,
 * device_visit_due decides whether a write is needed, and active_device_value builds the answer.
 * Functions given a store take its lock and keep it until they return; those given a database rely
 * on the caller's lock, so authenticate_device_locked can wrap authenticate_device without locking
 * twice. Stored spaces texts are parsed on the way out, and one that is not JSON fails the call.
 */
#include "workspace/paired_devices/device_rows.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "json/strict_reader.hpp"
#include "sqlite/statement.hpp"
#include "workspace/paired_devices/device_errors.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {

// A spaces text is a flat array; the cap only keeps a damaged text from
// costing more than its size.
constexpr std::size_t kMaxSpacesDepth = 64;

// True when the stored visit `seen` and `now` (both now_rfc3339 texts,
// YYYY-MM-DDTHH:MM:SS.mmmZ) name the same second.
bool same_second(const std::optional<std::string>& seen, std::string_view now) {
  // Up to here the texts differ only if the second differs: 10:00:05.120Z and 10:00:05.900Z match,
  // 10:00:06.000Z does not. A missing time, or a text of another length, counts as a different
  // second, so the visit is written.
  constexpr std::size_t kSecondPrefix = 19;  // YYYY-MM-DDTHH:MM:SS
  return seen && seen->size() == now.size() && now.size() > kSecondPrefix &&
         std::string_view(*seen).substr(0, kSecondPrefix) == now.substr(0, kSecondPrefix);
}

}  // namespace

Result<nlohmann::json> parse_device_spaces(std::string_view text) {
  // Checks only that the text is JSON; that it is an array of texts is checked by
  // device_space_ids.
  auto spaces = json::parse_strict(text, kMaxSpacesDepth);
  if (!spaces) return fail(invalid_data());
  return std::move(*spaces);
}

Result<ActiveDevice> find_active_device(sqlite::Database& db, std::string_view token) {
  // The LEFT JOIN keeps a device that has no activity row yet. An inner join would find nothing
  // for it, and its first authentication would be refused.
  auto row = sqlite::query_row(db,
                               "SELECT d.id,d.name,d.spaces,a.last_seen FROM devices d LEFT JOIN device_activity a "
                               "ON a.device_id=d.id WHERE d.token_hash=? AND d.revoked=0",
                               sha256_hex(token));
  if (!row) return fail(row.error());
  // No row means either an unknown or a revoked token; the caller gets the same error for both.
  if (!*row) return fail(device_unauthorized());
  auto id = (*row)->text(0);
  auto name = (*row)->text(1);
  auto spaces_text = (*row)->text(2);
  auto last_seen = (*row)->optional_text(3);
  // `last_seen` fails here only when the column cannot be read; a null is a good read holding an
  // empty optional.
  if (!id || !name || !spaces_text || !last_seen) return fail(storage_error());
  return ActiveDevice{std::move(*id), std::move(*name), std::move(*spaces_text), std::move(*last_seen)};
}

// A phone asks several times a second while it syncs; a visit in the same
// second as the stored one is not written again, so those requests stay
// reads (no commit, no WAL sync). The stored time is then at most a second
// old, and the devices page shows it to the second.
bool device_visit_due(const ActiveDevice& device, std::string_view now) { return !same_second(device.last_seen, now); }

Result<nlohmann::json> active_device_value(ActiveDevice device) {
  auto spaces = parse_device_spaces(device.spaces_text);
  if (!spaces) return fail(spaces.error());
  return nlohmann::json{{"id", std::move(device.id)}, {"name", std::move(device.name)}, {"spaces", std::move(*spaces)}};
}

Result<nlohmann::json> authenticate_device(sqlite::Database& db, std::string_view token) {
  auto device = find_active_device(db, token);  // the query is finished before the visit is written
  if (!device) return fail(device.error());
  const std::string now = now_rfc3339();
  if (device_visit_due(*device, now)) {
    // The first visit inserts the activity row. Later ones change `last_seen` alone, so a `kind`
    // already stored in the row is kept.
    auto visit = db.prepare(
        "INSERT INTO device_activity(device_id,last_seen) VALUES(?,?) "
        "ON CONFLICT(device_id) DO UPDATE SET last_seen=excluded.last_seen");
    if (!visit) return fail(visit.error());
    if (auto bound = visit->bind_all(device->id, now); !bound) return fail(bound.error());
    if (auto done = visit->run(); !done) return fail(done.error());
  }
  // The device is moved from only now, because the visit above still needed its id.
  return active_device_value(std::move(*device));
}

Result<bool> device_token_known(WorkspaceStore& store, std::string_view token) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Has no `revoked` filter, unlike device_key_paired: a revoked device's digest must still count
  // as known.
  auto row = sqlite::query_row(lock->connection(), "SELECT 1 FROM devices WHERE token_hash=?", sha256_hex(token));
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<nlohmann::json> authenticate_device_locked(WorkspaceStore& store, std::string_view token) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // The lock is held across both the lookup and the visit write, as authenticate_device requires
  // of its caller.
  return authenticate_device(lock->connection(), token);
}

Result<bool> device_key_paired(WorkspaceStore& store, std::string_view token) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto row = sqlite::query_row(lock->connection(), "SELECT 1 FROM devices WHERE token_hash=? AND revoked=0",
                               sha256_hex(token));
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<std::vector<std::string>> device_space_ids(const nlohmann::json& spaces) {
  if (!spaces.is_array()) return fail(invalid_data());
  std::vector<std::string> ids;
  ids.reserve(spaces.size());
  for (const auto& space : spaces) {
    // One element that is not a text refuses the whole list, so a caller never works with part of
    // a device's spaces; an empty array gives an empty list.
    if (!space.is_string()) return fail(invalid_data());
    ids.push_back(space.get<std::string>());
  }
  return ids;
}

Result<nlohmann::json> list_devices(WorkspaceStore& store) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // COALESCE covers a missing activity row as well as a null `kind`; `last_seen` has no such
  // default and stays null.
  auto stmt = lock->connection().prepare(
      "SELECT d.id,d.name,d.spaces,d.created_at,d.revoked,COALESCE(a.kind,'phone'),a.last_seen "
      "FROM devices d LEFT JOIN device_activity a ON a.device_id=d.id ORDER BY d.created_at DESC");
  if (!stmt) return fail(stmt.error());
  auto devices = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    auto name = row.text(1);
    auto spaces_text = row.text(2);
    auto created_at = row.text(3);
    auto revoked = row.integer(4);
    auto kind = row.text(5);
    auto last_seen = row.optional_text(6);
    // Every column is checked before the first one is dereferenced below.
    if (!id || !name || !spaces_text || !created_at || !revoked || !kind || !last_seen) {
      return fail(storage_error());
    }
    auto spaces = parse_device_spaces(*spaces_text);
    if (!spaces) return fail(spaces.error());
    devices.push_back({
        {"created_at", std::move(*created_at)},
        {"id", std::move(*id)},
        {"kind", std::move(*kind)},
        {"last_seen", *last_seen ? nlohmann::json(std::move(**last_seen)) : nlohmann::json(nullptr)},
        {"name", std::move(*name)},
        {"revoked", *revoked != 0},
        {"spaces", std::move(*spaces)},
    });
    return {};
  });
  // A failed row drops the devices gathered so far, so a short list is never returned as complete.
  if (!read_rows) return fail(read_rows.error());
  return devices;
}

Result<nlohmann::json> read_device_summaries(sqlite::Database& db) {
  auto stmt = db.prepare(
      "SELECT d.id,d.name,d.spaces,d.revoked,a.last_seen FROM devices d LEFT JOIN device_activity a "
      "ON a.device_id=d.id ORDER BY d.created_at");
  if (!stmt) return fail(stmt.error());
  auto devices = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto id = row.text(0);
    auto name = row.text(1);
    auto spaces_text = row.text(2);
    auto revoked = row.integer(3);
    auto last_seen = row.optional_text(4);
    if (!id || !name || !spaces_text || !revoked || !last_seen) return fail(storage_error());
    auto spaces = parse_device_spaces(*spaces_text);
    if (!spaces) return fail(spaces.error());
    // The ids are thrown away: the call only tests the shape, and the parsed value itself goes
    // into the reply. list_devices has no such test and passes on whatever JSON is stored.
    if (!device_space_ids(*spaces)) return fail(invalid_data());
    devices.push_back({
        {"id", std::move(*id)},
        {"last_seen", *last_seen ? nlohmann::json(std::move(**last_seen)) : nlohmann::json(nullptr)},
        {"name", std::move(*name)},
        {"revoked", *revoked != 0},
        {"spaces", std::move(*spaces)},
    });
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return devices;
}

Result<void> revoke_device(WorkspaceStore& store, std::string_view device_id) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  // Keeping the row with its digest is what lets device_token_known still recognise the token,
  // while the `revoked=0` lookups stop finding it. Revoking twice sets the same value again.
  auto update = lock->connection().prepare("UPDATE devices SET revoked=1 WHERE id=?");
  if (!update) return fail(update.error());
  if (auto bound = update->bind_all(device_id); !bound) return fail(bound.error());
  return update->run();
}

}  // namespace tesmora::workspace
