// The two message operations of a room, "room/send" and "room/compute",
// which a sender may repeat safely: each request carries an operation id,
// and the first successful run stores its reply beside the SHA-256 of the
// request's content. A repeat with the same content answers that stored
// reply and writes nothing; a repeat with other content is a conflict.
//
// Replies (objects with keys in ascending order):
//   "room/send"     {"message": RoomMessage}
//   "room/compute"  {"analysis": the text analysis, "message": the
//                    "compute_request" RoomMessage, "result": the
//                    "compute_result" RoomMessage}
//
// Any worker thread may call these; they take the store lock themselves.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/rooms/room_sender.hpp"

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::workspace::rooms {

// 64 lowercase hexadecimal digits: SHA-256 of the compact JSON text
// {"body":<body>,"path":<path>}. The room, the sender and the operation id
// are not part of it.
std::string room_operation_hash(std::string_view path, std::string_view body);

// Checks the request before the store is touched, then runs it:
//   - `path` must be "room/send" or "room/compute", else `forbidden`;
//   - data "operation_id" (not trimmed) must be 16 to 100 ASCII letters,
//     digits or "-", and data "body", trimmed of Unicode white space, must
//     hold 1 to 4,000 Unicode scalar values, else `invalid_input`.
// Then run_room_operation with the trimmed body. `key` is none for the
// laptop and a phone's device key otherwise.
[[nodiscard]] Result<nlohmann::json> prepare_room_operation(Workspace& workspace, std::string_view path,
                                                            DeviceKey key, const nlohmann::json& data);

// One message operation in one "BEGIN IMMEDIATE" transaction under the store
// lock: the room (data "room_id"), the sender, the stored operation (replay
// or `conflict`), the messages and the operation record are written together
// or not at all. Errors: `store_locked`, `storage_error`, `invalid_room`,
// `unauthorized`, `forbidden`, `compute_disabled`, `busy`, `conflict`,
// `invalid_data` (a stored reply that is not JSON), `random_unavailable`.
// A refused attempt stores nothing, so the same operation id may be tried
// again later.
[[nodiscard]] Result<nlohmann::json> run_room_operation(Workspace& workspace, const nlohmann::json& data,
                                                        DeviceKey key, std::string_view path,
                                                        std::string_view operation_id,
                                                        std::string_view request_hash, std::string_view body);

}  // namespace tesmora::workspace::rooms
