/*
 * Loads one finished file of a room for the laptop, refusing on the strength of the record alone a
 * file of another room, an unfinished one or one over the caller's limit, before any chunk is
 * read.
 */
#include "workspace/rooms/room_file_analysis.hpp"

#include "workspace/rooms/room_errors.hpp"
#include "workspace/rooms/room_file_store.hpp"
#include "workspace/rooms/room_sender.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace::rooms {

Result<RoomFileContent> read_room_file_for_analysis(WorkspaceStore& store, std::string_view room_id,
                                                    std::string_view file_id, std::int64_t limit_bytes) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // The result is used only for its checks: std::nullopt stands for the laptop, and a failure here
  // ends the read.
  if (auto sender = resolve_room_sender(db, room_id, std::nullopt); !sender) return fail(sender.error());
  auto file = load_room_file(db, file_id);
  if (!file) return fail(file.error());
  if (file->room_id != room_id || file->status != kFileReady) return fail(analysis_file_refused());
  if (file->size > limit_bytes) return fail(analysis_preview_limit());
  auto bytes = assemble_room_file(db, file->id, file->size);
  if (!bytes) return fail(bytes.error());
  return RoomFileContent{std::move(*file), std::move(*bytes)};
}

}  // namespace tesmora::workspace::rooms
