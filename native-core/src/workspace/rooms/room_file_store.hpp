// The room files' records and chunks in the workspace database. Every
// function runs on a connection whose store lock the caller holds, inside
// the caller's transaction when it has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/rooms/room_file.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace::rooms {

// The record with id `file_id`, or nullopt when there is none.
// Error: `storage_error`.
[[nodiscard]] Result<std::optional<RoomFile>> find_room_file(sqlite::Database& db, std::string_view file_id);

// The record with id `file_id`. Errors: `invalid_file` (no record),
// `storage_error`.
[[nodiscard]] Result<RoomFile> load_room_file(sqlite::Database& db, std::string_view file_id);

// The RoomFileProgress JSON form of `file`: its stored positions, ascending.
// Error: `storage_error`.
[[nodiscard]] Result<nlohmann::json> room_file_progress(sqlite::Database& db, const RoomFile& file);

// The bytes of file `file_id` of `size` bytes, its chunks joined in order.
// Errors: `file_pending` (a missing position, or a total other than
// `size`), `storage_error`.
[[nodiscard]] Result<std::string> assemble_room_file(sqlite::Database& db, std::string_view file_id,
                                                     std::int64_t size);

// The SHA-256 of the bytes assemble_room_file would answer, as 64
// lowercase hexadecimal digits, computed chunk by chunk without holding the
// file in memory. Errors: as assemble_room_file.
[[nodiscard]] Result<std::string> room_file_sha256_hex(sqlite::Database& db, std::string_view file_id,
                                                       std::int64_t size);

// The Base64 text of chunk `position` of file `file_id`, encoded straight
// from the stored row, or nullopt when there is no such chunk.
// Error: `storage_error`.
[[nodiscard]] Result<std::optional<std::string>> room_file_chunk_base64(sqlite::Database& db,
                                                                       std::string_view file_id,
                                                                       std::int64_t position);

// The room's newest ready files (at most 100), newest first, as a JSON array
// of RoomFile. Error: `storage_error`.
[[nodiscard]] Result<nlohmann::json> list_ready_room_files(sqlite::Database& db, std::string_view room_id);

}  // namespace tesmora::workspace::rooms
