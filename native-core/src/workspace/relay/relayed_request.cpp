/*
 * Answers one request that came over the relay by reading its path, key and data and passing them
 * to pairing, note sync or the room actions. The provider check runs first, so nothing is
 * dispatched when it fails. Any other path is refused here, before a handler sees it.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/devices/device_sync.hpp"
#include "workspace/devices/pairing.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/relay/relay_errors.hpp"
#include "workspace/relay/relay_loop.hpp"
#include "workspace/room_state/device_room_action.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// Matched whole, not by prefix: handle_device_room_action accepts anything under "room/file/", so
// this list is what stops "room/file/other". Keep the count equal to the entries, since a spare
// slot would be an empty view and match an empty path.
constexpr std::array<std::string_view, 9> kRoomPaths = {
    "room/send",        "room/compute",      "room/snapshot",     "room/file/start", "room/file/put",
    "room/file/get",    "room/file/status",  "room/file/finish",  "room/view/read",
};

}  // namespace

Result<nlohmann::json> handle_relayed_request(const std::shared_ptr<Workspace>& workspace,
                                              const nlohmann::json& request) {
  if (!workspace->provider_available())
    return fail(relayed_vexo_removed());
  const nlohmann::json& data = member_or_null(request, "data");
  const std::string_view path = json_str(request, "path");
  const std::string_view key = json_str(request, "key");

  if (path == "pair") return pair_device(*workspace, data);
  if (path == "poll") return pairing_status(*workspace, json_str(data, "request_id"), key);
  if (path == "sync") {
    // Null data asks for the snapshot; anything else, even an empty object, is read as a note to
    // write.
    if (data.is_null()) return device_sync_snapshot(workspace->store(), key);
    auto saved = device_write_note(workspace->store(), key, read_device_note_write(data));
    if (!saved) return fail(saved.error());
    return nlohmann::json{{"note", note_to_value(*saved)}};
  }
  if (std::ranges::find(kRoomPaths, path) != kRoomPaths.end())
    return handle_device_room_action(workspace, path, key, data);
  return fail(relayed_path_forbidden());
}

}  // namespace tesmora::workspace
