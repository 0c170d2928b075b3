// Single-row queries kept with the store for other subsystems (room files,
// device writes). Each runs on a connection whose store lock the caller
// holds. "No row" is an outcome of its own (nullopt), which each caller
// turns into its own not-found error; every fault is `storage_error`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

struct RoomFileUsage {
  std::int64_t bytes = 0;  // total size of the room's files
  std::int64_t files = 0;  // number of the room's files
  bool operator==(const RoomFileUsage&) const = default;
};

// What the files of `room_id` take (zero for a room without files).
[[nodiscard]] Result<RoomFileUsage> room_file_usage(sqlite::Database& db, std::string_view room_id);

// The bytes of chunk `position` of file `file_id`.
[[nodiscard]] Result<std::optional<std::string>> room_file_chunk(sqlite::Database& db,
                                                                 std::string_view file_id,
                                                                 std::int64_t position);

// The stored message of a room file; `message` is empty when the column is NULL.
struct RoomFileMessage {
  std::optional<std::string> message;
};
[[nodiscard]] Result<std::optional<RoomFileMessage>> room_file_message(sqlite::Database& db,
                                                                       std::string_view file_id);

// The stored outcome of a device's write operation.
struct DeviceWrite {
  std::string request_hash;
  std::string result;
};
[[nodiscard]] Result<std::optional<DeviceWrite>> find_device_write(sqlite::Database& db,
                                                                   std::string_view device_id,
                                                                   std::string_view operation_id);

}  // namespace tesmora::workspace
