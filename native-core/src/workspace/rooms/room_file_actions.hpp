// The room-file actions: a sender declares a file ("room/file/start"),
// stores its chunks one request at a time in any order ("room/file/put"),
// and finishes it ("room/file/finish"), which checks every chunk and the
// digest, marks the file ready and posts an "attachment" message. The start
// and status replies list the stored positions, so an interrupted upload
// resumes where it stopped; ready files are read back chunk by chunk
// ("room/file/get").
//
// Request data members, as each action needs them: "room_id", "file_id",
// "name", "sha256", "bytes" (texts; missing or not a string reads as ""),
// "size", "position" (numbers that count only as non-negative integers).
// Chunk bytes travel as strict Base64 (canonical padding, zero trailing bits).
//
// Any worker thread may call these; each action takes the store lock and runs
// in one "BEGIN IMMEDIATE" transaction, so actions are serialised and a
// failure leaves the database as it was.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/rooms/room_sender.hpp"

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::rooms {

// Runs the action `path` names for the laptop (no key) or the paired device
// holding `key`. Replies:
//   start, status  RoomFileProgress
//   put            {"position", "stored": true}
//   get            {"bytes": Base64 of the chunk, "file", "position"}
//   finish         {"file": the ready RoomFile, "message": the attachment}
// Errors, the first met in this order: `store_locked`, `storage_error`,
// `invalid_room`, `unauthorized`, `forbidden`, `invalid_file`, then each
// action's own (`too_large`, `conflict`, `quota`, `invalid_action`,
// `invalid_chunk`, `file_pending`, `hash_mismatch`, `invalid_data`).
[[nodiscard]] Result<nlohmann::json> handle_room_file_action(WorkspaceStore& store, std::string_view path,
                                                             DeviceKey key, const nlohmann::json& data);

// The same pipeline, under the name other features use (always the laptop).
[[nodiscard]] Result<nlohmann::json> run_room_file_action(WorkspaceStore& store, std::string_view path,
                                                          DeviceKey key, const nlohmann::json& data);

}  // namespace tesmora::workspace::rooms
