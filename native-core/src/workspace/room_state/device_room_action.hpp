// Room actions on behalf of a paired phone (the device interface and the
// encrypted relay reach rooms through this): the phone posts, computes,
// moves files and reads views as itself, and reads a snapshot of the rooms
// of its spaces. It cannot create rooms, switch laptop compute or read the
// desktop's overview.
//
// Any worker thread may call these; each action takes the store lock itself.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Runs the room action `path` as the device holding `device_key`, with
// `data`, and answers its value. Routes by exact path, in this order:
//   "room/file/..."   handle_room_file_action with the key
//   "room/snapshot"   rooms::device_room_snapshot
//   "room/view/read"  views::read_room_view with the key
//   anything else     rooms::prepare_room_operation with the key, which runs
//                     "room/send" and "room/compute" and answers `forbidden`
//                     "Device action unavailable." for any other path
// Errors: those of the handler the path reaches.
[[nodiscard]] Result<nlohmann::json> handle_device_room_action(const std::shared_ptr<Workspace>& workspace,
                                                               std::string_view path, std::string_view device_key,
                                                               const nlohmann::json& data);

}  // namespace tesmora::workspace

namespace tesmora::workspace::rooms {

// Whether `room`'s "space_id" equals an entry of the device's `spaces`
// list, compared as JSON values (so only a text entry can match a text id).
bool room_space_allowed(const nlohmann::json& spaces, const nlohmann::json& room);

// {"rooms": the RoomState of every room of the device's spaces, in creation
// order, each with "room" {"id", "name", "space_id"} and the Tavrimeno
// events not shared to phones left out} ("room/snapshot"). Runs under the
// store lock in one BEGIN DEFERRED transaction, which also records the
// device's last-seen time: any failure rolls back, so a failed snapshot
// keeps no visit. Errors: `store_locked`, `storage_error`, `unauthorized`
// (a key of no device or of a revoked one), `invalid_data` (stored spaces
// that are not an array of texts).
[[nodiscard]] Result<nlohmann::json> device_room_snapshot(Workspace& workspace, std::string_view device_key);

}  // namespace tesmora::workspace::rooms
