// The errors of the Tavrimeno sync room: its binding, its events, its router
// and its account actions, one function per error, so each message is
// written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// No `tavrimeno_rooms` row: "sync_room_missing".
Error sync_room_missing();
// The room is not bound to the signed-in account, company and year: "sync_company_required".
Error sync_company_required();
// A binding that differs from the stored one: "sync_scope_immutable".
Error sync_scope_immutable();
// No approved phone with the id: "device_missing".
Error device_missing();
// No event with the id in the room: "event_missing".
Error event_missing();
// A phone update policy other than "off", "errors" or "all": "invalid_policy".
Error invalid_policy();
// A path no phase of the router takes: "sync_action".
Error sync_action();
// A company id that is not 36 hexadecimal digits and hyphens: "company_access".
Error company_id_shape();
// A company that is not an active company of the account: "company_access".
Error company_not_available();
// The company detail names another company: "company_access".
Error company_mismatch();
// A binding year that is no whole number from 2000 to 2200: "invalid_year".
Error invalid_year();
// A set-up page for another connection than "pohoda" or "money-s3": "invalid_connection".
Error invalid_connection();
// A conversation path without "files", "pohoda" or "money_s3": "invalid_connection".
Error invalid_conversation();
// A message to a connection that is not set up: "connection_setup_required".
Error connection_setup_required();
// A conversation message of no or more than 3,980 characters: "invalid_input".
Error invalid_conversation_text();

// A saved workflow of another company or year than the room's: "sync_scope".
Error workflow_out_of_room_scope();
// A transfer not found among the room's company and year: "sync_scope".
Error transfer_out_of_room_scope();
// A pause request without a boolean `paused`: "invalid_input".
Error pause_choice_missing();
// An unknown-outcome answer without `outcome` "not_sent" or "imported": "invalid_input".
Error outcome_choice_missing();
// An activity item without text `id` or `updated_at`: "activity_unavailable".
Error activity_record_incomplete();

}  // namespace tesmora::workspace
