/*
 * Reads file records and their chunks from the database and leaves all writing to its callers.
 * Records pass through one shared column list and one row reader, whether looked up by id or
 * listed by room. Whole-file reads go through one chunk walk that proves the chunks complete, and
 * either joins or hashes them. The functions take an open connection and start no transaction, so
 * locking and a consistent view across calls are the caller's part.
 */
#include "workspace/rooms/room_file_store.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256_stream.hpp"
#include "sqlite/statement.hpp"
#include "workspace/rooms/room_errors.hpp"

namespace tesmora::workspace::rooms {

namespace {

// The column order is tied to room_file_from_row, which reads by index. The trailing space lets
// callers append their WHERE clause directly.
constexpr std::string_view kFileColumns =
    "SELECT id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at FROM room_files ";

// The record in the current row of a statement selecting kFileColumns.
Result<RoomFile> room_file_from_row(const sqlite::Statement& row) {
  RoomFile file;
  // Slots follow the order of kFileColumns; the null one at index 6 is `size`, which is an integer
  // and is read after the loop.
  std::string* texts[] = {&file.id,   &file.room_id, &file.sender_id, &file.sender_name, &file.name,
                          &file.mime, nullptr,       &file.sha256,    &file.status,      &file.created_at};
  for (int column = 0; column < 10; ++column) {
    if (!texts[column]) continue;
    auto text = row.text(column);
    if (!text) return fail(text.error());
    *texts[column] = std::move(*text);
  }
  auto size = row.integer(6);
  if (!size) return fail(size.error());
  file.size = *size;
  return file;
}

}  // namespace

// Two levels of outcome: an error means the read failed, while an empty optional means no record
// has this id. start_file relies on the difference to decide between inserting and comparing.
Result<std::optional<RoomFile>> find_room_file(sqlite::Database& db, std::string_view file_id) {
  auto row = sqlite::query_row(db, std::string(kFileColumns) + "WHERE id=?", file_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<RoomFile>();
  auto file = room_file_from_row(**row);
  if (!file) return fail(file.error());
  return std::optional<RoomFile>(std::move(*file));
}

Result<RoomFile> load_room_file(sqlite::Database& db, std::string_view file_id) {
  auto file = find_room_file(db, file_id);
  if (!file) return fail(file.error());
  if (!*file) return fail(file_not_found());
  return std::move(**file);
}

Result<nlohmann::json> room_file_progress(sqlite::Database& db, const RoomFile& file) {
  // Gaps are allowed here, unlike in the chunk walk: with positions 0 and 2 stored, the reply
  // lists [0,2] and the sender can see that 1 is absent.
  auto stmt = db.prepare("SELECT position FROM room_file_chunks WHERE file_id=? ORDER BY position");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(file.id); !bound) return fail(bound.error());
  std::vector<std::int64_t> received;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto position = row.integer(0);
    if (!position) return fail(position.error());
    received.push_back(*position);
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return room_file_progress_to_json(file, received);
}

namespace {

// Hands the bytes of every chunk of file `file_id` to `take`, in position
// order, straight from the row (valid during the call). The positions must
// run 0, 1, 2, ... and add up to `size` bytes, else `file_pending`.
template <class Take>
Result<void> walk_room_file_chunks(sqlite::Database& db, std::string_view file_id, std::int64_t size,
                                   Take&& take) {
  auto stmt = db.prepare("SELECT position,bytes FROM room_file_chunks WHERE file_id=? ORDER BY position");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(file_id); !bound) return fail(bound.error());
  std::int64_t expected_position = 0;
  std::int64_t total = 0;
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto position = row.integer(0);
    if (!position) return fail(position.error());
    // With positions 0 and 2 stored, the second row meets an expected 1 and the walk stops.
    if (*position != expected_position++) return fail(chunks_missing());
    auto chunk = row.blob_view(1);
    if (!chunk) return fail(chunk.error());
    total += static_cast<std::int64_t>(chunk->size());
    // Checked before the chunk is handed on, so `take` receives no more than `size` bytes in
    // total.
    if (total > size) return fail(chunks_missing());
    take(*chunk);
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  // Catches missing chunks at the end, which leave no gap in the positions: a file of 300,000
  // bytes with only chunk 0 stored totals 262,144. An empty file has no rows and passes with 0
  // equal to 0.
  if (total != size) return fail(chunks_missing());
  return {};
}

}  // namespace

Result<std::string> assemble_room_file(sqlite::Database& db, std::string_view file_id, std::int64_t size) {
  std::string bytes;
  // The clamp keeps a negative size from turning into a huge unsigned one, and bounds the
  // reservation whatever the record says.
  bytes.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kMaxRoomFileBytes)));
  // Appending copies the bytes, which is needed because the view ends with the call.
  auto walked = walk_room_file_chunks(db, file_id, size, [&](std::string_view chunk) { bytes += chunk; });
  if (!walked) return fail(walked.error());
  return bytes;
}

Result<std::string> room_file_sha256_hex(sqlite::Database& db, std::string_view file_id, std::int64_t size) {
  Sha256Stream digest;
  // Hashing chunk by chunk avoids holding the whole file, up to 64 MiB, in memory. A digest begun
  // before a failed walk is dropped.
  auto walked = walk_room_file_chunks(db, file_id, size, [&](std::string_view chunk) { digest.update(chunk); });
  if (!walked) return fail(walked.error());
  return digest.finish_hex();
}

Result<std::optional<std::string>> room_file_chunk_base64(sqlite::Database& db, std::string_view file_id,
                                                         std::int64_t position) {
  auto stmt = db.prepare("SELECT bytes FROM room_file_chunks WHERE file_id=? AND position=?");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(file_id, position); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // No row is an ordinary outcome, not an error. get_chunk counts on it when it passes -1 for an
  // unusable position, as put_chunk stores only positions from 0 up.
  if (!*row) return std::optional<std::string>();
  auto bytes = stmt->blob_view(0);
  if (!bytes) return fail(bytes.error());
  // Encoded while the statement is still on its row, since the view refers to that row's data.
  return std::optional<std::string>(base64_encode(*bytes));
}

Result<nlohmann::json> list_ready_room_files(sqlite::Database& db, std::string_view room_id) {
  // Newest first and cut at 100, while a room may hold 256 files, so older ready files can be
  // absent from the list. The literal status must stay equal to kFileReady.
  auto stmt = db.prepare(std::string(kFileColumns) +
                         "WHERE room_id=? AND status='ready' ORDER BY created_at DESC LIMIT 100");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(room_id); !bound) return fail(bound.error());
  auto files = nlohmann::json::array();
  auto read_rows = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    auto file = room_file_from_row(row);
    if (!file) return fail(file.error());
    files.push_back(room_file_to_json(*file));
    return {};
  });
  if (!read_rows) return fail(read_rows.error());
  return files;
}

}  // namespace tesmora::workspace::rooms
