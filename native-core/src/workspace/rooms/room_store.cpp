/*
 * Reads rooms and messages from their tables and appends new messages. Row readers turn the
 * current row into a struct by column position, so each SELECT must keep the order its reader
 * expects. Appending builds the whole message first, inserts it, and adds the sequence the
 * database assigned. Nothing here commits; a caller's transaction decides whether an append stays.
 */
#include "workspace/rooms/room_store.hpp"

#include "core/time_text.hpp"
#include "platform/random.hpp"
#include "sqlite/statement.hpp"
#include "workspace/rooms/room_errors.hpp"

namespace tesmora::workspace::rooms {

namespace {

// A room from the columns id, space_id, name of the current row.
Result<Room> room_from_row(const sqlite::Statement& row) {
  // Both queries that use this reader must select id, space_id, name in that order; swapping two
  // text columns would raise no error.
  Room room;
  auto id = row.text(0);
  if (!id) return fail(id.error());
  auto space_id = row.text(1);
  if (!space_id) return fail(space_id.error());
  auto name = row.text(2);
  if (!name) return fail(name.error());
  room.id = std::move(*id);
  room.space_id = std::move(*space_id);
  room.name = std::move(*name);
  return room;
}

}  // namespace

Result<Room> load_room(sqlite::Database& db, std::string_view room_id) {
  auto row = sqlite::query_row(db, "SELECT id,space_id,name FROM rooms WHERE id=?", room_id);
  if (!row) return fail(row.error());
  // Two layers of result: the outer one failing means the query failed, while an empty inner one
  // means no room has this id.
  if (!*row) return fail(room_not_found());
  return room_from_row(**row);
}

Result<RoomMessage> room_message_from_row(const sqlite::Statement& row, std::string_view room_id) {
  auto sequence = row.integer(0);
  auto id = row.text(1);
  auto sender_id = row.text(2);
  auto sender_name = row.text(3);
  auto kind = row.text(4);
  auto body = row.text(5);
  auto created_at = row.text(6);
  // One bad column rejects the whole row, and the individual column errors are replaced by a
  // single storage_error.
  if (!sequence || !id || !sender_id || !sender_name || !kind || !body || !created_at) {
    return fail(storage_error());
  }
  // Filled by position, so the order follows the fields of RoomMessage, with the room id third,
  // and not the column order.
  return RoomMessage{*sequence,           std::move(*id),   std::string(room_id),
                     std::move(*sender_id), std::move(*sender_name), std::move(*kind),
                     std::move(*body),    std::move(*created_at)};
}

Result<std::vector<Room>> list_rooms(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT id,space_id,name FROM rooms ORDER BY created_at");
  if (!stmt) return fail(stmt.error());
  std::vector<Room> rooms;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto room = room_from_row(row);
    if (!room) return fail(room.error());
    rooms.push_back(std::move(*room));
    return {};
  });
  // A row that cannot be read fails the whole list; the rooms gathered so far are dropped.
  if (!read_rows) return fail(read_rows.error());
  return rooms;
}

Result<RoomMessage> append_room_message(sqlite::Database& db, std::string_view room_id,
                                        std::string_view sender_id, std::string_view sender_name,
                                        std::string_view kind, std::string_view body) {
  // Drawn before the insert is prepared, so a failure of the random source leaves the table
  // untouched.
  auto id = random_id();
  if (!id) return fail(id.error());
  // The sequence stays 0 until the insert reports the real one. The other fields are final here
  // and are the very values bound below, so the returned message matches the stored row, including
  // its time.
  RoomMessage message{0,
                      std::move(*id),
                      std::string(room_id),
                      std::string(sender_id),
                      std::string(sender_name),
                      std::string(kind),
                      std::string(body),
                      now_rfc3339()};
  // RETURNING gives the autoincrement value of this very insert.
  auto stmt = db.prepare(
      "INSERT INTO room_messages(id,room_id,sender_id,sender_name,kind,body,created_at) "
      "VALUES(?,?,?,?,?,?,?) RETURNING sequence");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(message.id, message.room_id, message.sender_id, message.sender_name,
                                  message.kind, message.body, message.created_at);
      !bound) {
    return fail(bound.error());
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A successful insert with RETURNING yields one row, so a missing row is treated as a storage
  // failure.
  if (!*row) return fail(storage_error());
  // Read before run() below, because column values belong to the current row and are lost once the
  // statement moves on.
  auto sequence = stmt->integer(0);
  if (!sequence) return fail(sequence.error());
  message.sequence = *sequence;
  if (auto done = stmt->run(); !done) return fail(done.error());
  return message;
}

}  // namespace tesmora::workspace::rooms
