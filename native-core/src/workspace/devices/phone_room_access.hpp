// Which paired phones may follow the POHODA room: the room's own lookup and
// the rewrite of one phone's space list that lets it in or takes it out.
//
// A phone reaches exactly the spaces in its `devices.spaces` JSON array; it
// is "in the room" while that array holds the room's space id
// ("tavrimeno-sync"). Nothing here revokes a device or touches its other
// spaces.
//
// Every function takes the store lock itself (a poisoned lock answers
// `store_locked`); any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// What set_phone_room_access does with the room's space.
enum class PhoneRoomAccess { allow, remove };

// The id of the room of space "tavrimeno-sync" that has a `tavrimeno_rooms`
// row. Errors: room_required "Create your Pohoda Room first." (no such
// room), `storage_error`, `store_locked`.
[[nodiscard]] Result<std::string> find_pohoda_room(WorkspaceStore& store);

// In one transaction: appends "tavrimeno-sync" to the space list of the
// approved phone `device_id` unless it is there (allow), or deletes every
// such entry (remove); on allow also saves `policy` as the room's phone
// update policy. The caller checked `policy`. Errors: device_missing
// "Choose an approved phone." (unknown, revoked, another kind of device, or
// no stored list), `invalid_data` (a list that is not a JSON array of
// texts), `storage_error`, `store_locked`; on any error the spaces and the
// policy are as they were.
[[nodiscard]] Result<void> set_phone_room_access(WorkspaceStore& store, std::string_view room_id,
                                                 std::string_view device_id, PhoneRoomAccess access,
                                                 std::string_view policy);

}  // namespace tesmora::workspace
