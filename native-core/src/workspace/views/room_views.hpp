// Published room views ("working surfaces"): rows of the table `room_views`,
// only ever inserted, at most 50 per room, each announced in its room by a
// message of kind "view" from the laptop.
//
//   room_views(id, room_id, file_id, title, code, parameters, output, created_at)
//     id          the client's view id (16 to 100 of A-Z, a-z, 0-9, "-")
//     file_id     the ready room file the view came from; NULL without one
//     parameters  compact JSON text of the run's parameters (any JSON value)
//     output      compact JSON text of the validated ViewOutput
//
// Threads: any thread; every function here reaches the database under the
// store lock (list_room_views under the caller's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/rooms/room_sender.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::views {

// The most views a room holds, and the most list_room_views answers.
inline constexpr int kMaxViewsPerRoom = 50;

// One element of the room state's `views` list.
struct RoomViewSummary {
  std::string created_at;
  std::optional<std::string> file_id;  // none: computed without a file
  std::string id;
  std::string title;
};

// {"created_at", "file_id" (text or null), "id", "title"}.
nlohmann::json room_view_summary_to_value(const RoomViewSummary& summary);

// The views of `room_id`, newest `created_at` first (of equal times, the
// later insert first), at most 50. Runs on a connection whose store lock the
// caller holds, inside the caller's transaction when it has one. Error:
// `storage_error`.
[[nodiscard]] Result<std::vector<RoomViewSummary>> list_room_views(sqlite::Database& db,
                                                                   std::string_view room_id);

// The view data["view_id"] of the room data["room_id"] (either read as an
// empty text when it is not text), as {"code", "created_at", "file_id", "id",
// "output", "params", "title"}. `code` is null when `device_key` is given: a
// paired phone reads a view without its recipe. Takes the store lock, no
// transaction. Errors: `store_locked`; those of rooms::resolve_room_sender
// (`invalid_room`, `unauthorized` for an unknown or revoked key, `forbidden`
// for a phone outside the room's space); `invalid_view` "Working surface not
// found."; `forbidden` "Working surface belongs to another Room.";
// `invalid_data` when the stored texts are not JSON; `storage_error`.
[[nodiscard]] Result<nlohmann::json> read_room_view(workspace::WorkspaceStore& store, const nlohmann::json& data,
                                                    workspace::rooms::DeviceKey device_key);

// Stores data {"view_id", "code", "params", "output", "file_id"} as a view of
// `room_id` (a room the caller has checked) and posts its "view" message,
// in one BEGIN IMMEDIATE transaction under the store lock: every refusal
// rolls back and leaves the database as it was. The output is validated
// again, never run. An id that exists already replays ({"id", "saved":
// true}, nothing written) when everything stored equals the request (an
// empty, null or absent file_id all meaning "no file"), else answers
// `conflict`. A new view answers {"saved": true, "view": {"created_at",
// "file_id", "id", "title"}}. Errors: `store_locked`, `storage_error`,
// `invalid_view` (the output's rule, or the identity, recipe or parameters),
// `forbidden` (a file not ready or of another room), `conflict`, `quota`,
// `random_unavailable`.
[[nodiscard]] Result<nlohmann::json> publish_room_view(workspace::WorkspaceStore& store,
                                                       const nlohmann::json& data, std::string_view room_id);

}  // namespace tesmora::views
