// The documents through which the page and the paired phones see rooms, and
// room creation:
//
//   RoomState     {"compute": {"enabled", "max_characters": 4000,
//                  "provider": "laptop", "tool": "text-analysis"},
//                  "files": the newest ready RoomFiles (at most 100, newest
//                  first), "history_limit": 60, "messages": the window of at
//                  most 60 RoomMessages in ascending sequence, "room": a copy
//                  of the room it was built for, "transfer": {"chunk_bytes",
//                  "max_bytes"}, "vexo": {"id": "vexo-" + room id, "layers",
//                  "name", "size"}, "views": the room's views (at most 50,
//                  newest first)}
//   RoomOverview  {"current": the RoomState of the request's space, or null
//                  when it has no room, "devices": the device summaries in
//                  pairing order, "rooms": every room in creation order, each
//                  with "latest"}
//
// "latest" is a room's newest message, service events included, as a
// RoomMessage without "room_id", or null in a room without messages.
//
// Any worker thread may call these. build_room_state runs under the caller's
// store lock; the others take the store lock themselves.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {
class Workspace;
}

namespace tesmora::workspace::rooms {

// The RoomState of `room` (a JSON room: its "id" and "space_id" are read as
// texts, an absent or non-text member as ""), with `room` copied unchanged
// into "room". With `hide_unshared_events`, messages posted as a Tavrimeno
// room event not shared to phones are left out before the 60 newest are
// taken. Runs on `db` under the caller's store lock, inside the caller's
// transaction when there is one; writes nothing. Error: `storage_error`.
[[nodiscard]] Result<nlohmann::json> build_room_state(Workspace& workspace, sqlite::Database& db,
                                                      const nlohmann::json& room, bool hide_unshared_events);

// The RoomOverview of `space_id` ("room/state"). Holds the store lock for the
// whole reply, with no transaction, so nothing is written in between; writes
// nothing itself. Errors: `store_locked`, `storage_error`, `invalid_data` (a
// device's stored spaces that are not an array of texts).
[[nodiscard]] Result<nlohmann::json> read_room_overview(Workspace& workspace, std::string_view space_id);

// Gives `space_id` its room named by data "name" ("room/create") and answers
// the room's RoomState, every message shown, its "room" without "latest". A
// space has at most one room: when it has one already, that room stays as it
// is (id and name) and its state is answered. Errors, the first met:
// `invalid_space` (no such space; checked first), `invalid_input` (the name,
// trimmed of Unicode white space, is empty or over 80 characters),
// `store_locked`, `random_unavailable`, `storage_error`. On error no room was
// created.
[[nodiscard]] Result<nlohmann::json> create_room(Workspace& workspace, std::string_view space_id,
                                                 const nlohmann::json& data);

}  // namespace tesmora::workspace::rooms
