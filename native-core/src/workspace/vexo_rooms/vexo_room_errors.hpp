// The errors of the Vexo rooms, of the requests run inside them and of their POHODA connector card,
// one function per error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// Vexo rooms.

// A Vexo room request of no known action: "invalid_action".
Error vexo_action_unavailable();
// A room name of 0 or more than 80 characters, or holding a control character: "invalid_name".
Error invalid_vexo_room_name();
// Layers that are not a list, an empty list or more than the Vexo has: "invalid_layers".
Error no_room_layers();
// A layer the Vexo does not offer: "invalid_layers".
Error foreign_room_layer();
// A layer listed twice: "invalid_layers".
Error repeated_room_layer();
// No saved room of that id: "room_missing".
Error vexo_room_not_saved();
// A room id of the wrong form: "room_missing".
Error choose_saved_vexo_room();
// A provider that is neither installed nor built in: "unknown_provider".
Error unknown_vexo_provider();
// A request id of the wrong form: "invalid_request".
Error invalid_room_request_id();
// A request id that already created a room with other values: "conflict".
Error room_request_reused();

// Requests inside a Vexo room.

// A path a Vexo room never runs: "forbidden".
Error action_outside_vexo_room();
// A path of a layer the room does not have: "forbidden".
Error connection_not_enabled();
// A device approval for other spaces than the room's: "forbidden".
Error device_room_only();
// A room request over its size limit: "too_large".
Error room_request_too_large();

// The room's POHODA connector card.

// A request outside the card's actions: "module_capability".
Error pohoda_card_capability();
// A room without its company, accounting year or Tavrimeno sign-in: "connector_room_unbound".
Error pohoda_card_unbound();
// A company without its IČO: "connector_room_unbound".
Error pohoda_card_no_ico();
// The connector has no verified active release: "connector_not_installed".
Error pohoda_connector_not_installed();

}  // namespace tesmora::workspace
