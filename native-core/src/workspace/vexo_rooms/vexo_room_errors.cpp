/*
 * Builds the errors that the Vexo room code returns, each a machine code paired with a fixed text.
 * Several functions share one code, so a caller that looks only at the code cannot tell them
 * apart; the text can.
 */
#include "workspace/vexo_rooms/vexo_room_errors.hpp"

namespace tesmora::workspace {

Error vexo_action_unavailable() { return Error::make("invalid_action", "Vexo action unavailable."); }

// The 1–80 range is enforced by room_name, which counts Unicode scalar values after trimming; keep
// the text and that check in step. A control character gives this same error.
Error invalid_vexo_room_name() { return Error::make("invalid_name", "Name your room using 1\u201380 characters."); }

Error no_room_layers() { return Error::make("invalid_layers", "Select at least one connection layer."); }

Error foreign_room_layer() { return Error::make("invalid_layers", "Choose connections from this Vexo."); }

// requested_layers reports a repeat only after each entry has proved known, so an unknown layer
// listed twice gets foreign_room_layer instead.
Error repeated_room_layer() { return Error::make("invalid_layers", "Select each connection once."); }

Error vexo_room_not_saved() { return Error::make("room_missing", "This Vexo room is not saved on this device."); }

Error choose_saved_vexo_room() { return Error::make("room_missing", "Choose a saved Vexo room."); }

Error unknown_vexo_provider() { return Error::make("unknown_provider", "Choose an installed Vexo provider."); }

Error invalid_room_request_id() { return Error::make("invalid_request", "Create the room with a unique request ID."); }

// A repeated request id whose name, provider and layers match the saved room does not end here:
// create_vexo_room answers with that room.
Error room_request_reused() { return Error::make("conflict", "This request already created a different room."); }

Error action_outside_vexo_room() {
  return Error::make("forbidden", "This action is not available inside a Vexo room.");
}

Error connection_not_enabled() { return Error::make("forbidden", "This connection is not enabled in this room."); }

Error device_room_only() { return Error::make("forbidden", "A paired device can only access this room."); }

Error room_request_too_large() { return Error::make("too_large", "Room request too large."); }

Error pohoda_card_capability() {
  return Error::make("module_capability", "This action is outside this room\u2019s Pohoda connector.");
}

Error pohoda_card_unbound() {
  return Error::make("connector_room_unbound", "Choose this room\u2019s company and accounting year, and sign in to Tavrimeno, before setting up Pohoda.");
}

Error pohoda_card_no_ico() {
  return Error::make("connector_room_unbound", "This company has no I\u010cO in Tavrimeno. Add it there, then set up Pohoda.");
}

Error pohoda_connector_not_installed() {
  return Error::make("connector_not_installed", "Install the Pohoda connector first.");
}

}  // namespace tesmora::workspace
