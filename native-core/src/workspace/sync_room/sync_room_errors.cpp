/*
 * Builds the sync room's errors, each from a fixed code and message. Some codes are shared by
 * several functions, so a caller that branches on the code alone cannot tell those cases apart;
 * only the message differs.
 */
#include "workspace/sync_room/sync_room_errors.hpp"

namespace tesmora::workspace {

// Answered by first_room_row() when the table is empty, so both reads built on it can return it.
Error sync_room_missing() { return Error::make("sync_room_missing", "Create the Tavrimeno sync Room first."); }

Error sync_company_required() {
  return Error::make("sync_company_required", "Select this account's company and accounting year for the Room first.");
}

Error sync_scope_immutable() {
  return Error::make("sync_scope_immutable",
                     "This Room is already bound to another company, account or year. Keep its history separate.");
}

Error device_missing() { return Error::make("device_missing", "Choose a currently approved phone."); }

Error event_missing() { return Error::make("event_missing", "Choose an update from this Room."); }

Error invalid_policy() { return Error::make("invalid_policy", "Choose no updates, errors only, or all updates."); }

Error sync_action() { return Error::make("sync_action", "Choose an available Tavrimeno sync action."); }

// Shares its code with the next two errors; check_company_choice() can answer all three, in this
// order.
Error company_id_shape() { return Error::make("company_access", "Choose a company from your account."); }

Error company_not_available() {
  return Error::make("company_access", "Select an active company available to this account.");
}

Error company_mismatch() {
  return Error::make("company_access", "The returned company does not match your selection.");
}

Error invalid_year() { return Error::make("invalid_year", "Choose an accounting year."); }

Error invalid_connection() { return Error::make("invalid_connection", "Choose Pohoda or Money S3."); }

// Same code as invalid_connection(), but the message also offers File sync.
Error invalid_conversation() { return Error::make("invalid_connection", "Choose File sync, Pohoda or Money S3."); }

Error connection_setup_required() {
  return Error::make("connection_setup_required", "Finish this connection's setup before starting its conversation.");
}

Error invalid_conversation_text() {
  return Error::make("invalid_input", "Write a message of 1\u20133,980 characters.");
}

// The code "sync_scope" is not the "sync_scope_immutable" of a refused binding.
Error workflow_out_of_room_scope() {
  return Error::make("sync_scope", "Use this Room's company and accounting year.");
}
Error transfer_out_of_room_scope() { return Error::make("sync_scope", "Choose a transfer from this Room."); }
Error pause_choice_missing() { return Error::make("invalid_input", "Choose pause or resume."); }
Error outcome_choice_missing() {
  return Error::make("invalid_input", "Choose whether the file reached Tavrimeno.");
}
Error activity_record_incomplete() {
  return Error::make("activity_unavailable", "The accounting activity record is incomplete.");
}

}  // namespace tesmora::workspace
