/*
 * Runs one parameterised SELECT per function and turns the row into a plain value. The functions
 * check in the same order: the query's own error first, then the missing row, then each column's
 * read error. A value is dereferenced only after its check has passed.
 */
#include "workspace/store/store_queries.hpp"

#include "sqlite/statement.hpp"

namespace tesmora::workspace {

Result<RoomFileUsage> room_file_usage(sqlite::Database& db, std::string_view room_id) {
  // SUM over no rows is NULL in SQL, so COALESCE turns it into 0. Files of 100 and 250 bytes give
  // {350, 2}, and a room without files gives {0, 0}.
  auto row = sqlite::query_row(db, "SELECT COALESCE(SUM(size),0),COUNT(*) FROM room_files WHERE room_id=?",
                               room_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());  // an aggregate always has its row
  auto bytes = (*row)->integer(0);
  if (!bytes) return fail(bytes.error());
  auto files = (*row)->integer(1);
  if (!files) return fail(files.error());
  return RoomFileUsage{*bytes, *files};
}

Result<std::optional<std::string>> room_file_chunk(sqlite::Database& db, std::string_view file_id,
                                                   std::int64_t position) {
  auto row = sqlite::query_row(db, "SELECT bytes FROM room_file_chunks WHERE file_id=? AND position=?",
                               file_id, position);
  if (!row) return fail(row.error());
  // The empty optional says that the row is missing, so callers must test the optional, not the
  // length of the bytes.
  if (!*row) return std::optional<std::string>();
  auto bytes = (*row)->blob(0);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<RoomFileMessage>> room_file_message(sqlite::Database& db, std::string_view file_id) {
  auto row = sqlite::query_row(db, "SELECT message FROM room_files WHERE id=?", file_id);
  if (!row) return fail(row.error());
  // Here the outer optional is empty: no such file. A file whose column is NULL gives a filled
  // outer optional with an empty `message` inside.
  if (!*row) return std::optional<RoomFileMessage>();
  auto message = (*row)->optional_text(0);
  if (!message) return fail(message.error());
  return std::optional<RoomFileMessage>(RoomFileMessage{std::move(*message)});
}

Result<std::optional<DeviceWrite>> find_device_write(sqlite::Database& db, std::string_view device_id,
                                                     std::string_view operation_id) {
  // Both ids must match, so an operation_id stored for one device is not found for another.
  auto row = sqlite::query_row(
      db, "SELECT request_hash,result FROM device_writes WHERE device_id=? AND operation_id=?", device_id,
      operation_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<DeviceWrite>();
  auto hash = (*row)->text(0);
  if (!hash) return fail(hash.error());
  auto result = (*row)->text(1);
  if (!result) return fail(result.error());
  return std::optional<DeviceWrite>(DeviceWrite{std::move(*hash), std::move(*result)});
}

}  // namespace tesmora::workspace
