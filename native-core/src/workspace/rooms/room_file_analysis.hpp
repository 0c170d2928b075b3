// Reading a whole ready room file into memory for analysis (room views, the
// Money S3 exchange), as the laptop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/rooms/room_file.hpp"

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::rooms {

struct RoomFileContent {
  RoomFile file;
  std::string bytes;
};

// Under the store lock, without a transaction: the ready file `file_id` of
// room `room_id`, of at most `limit_bytes` bytes (equal accepted), with its
// chunks joined. The digest is not checked again. Errors: `store_locked`,
// `invalid_room`, `invalid_file` (no such file), `forbidden` (another room's
// file or an unfinished one), `preview_limit`, `file_pending`,
// `storage_error`.
[[nodiscard]] Result<RoomFileContent> read_room_file_for_analysis(WorkspaceStore& store,
                                                                  std::string_view room_id,
                                                                  std::string_view file_id,
                                                                  std::int64_t limit_bytes);

}  // namespace tesmora::workspace::rooms
