// The errors of rooms, their messages and their files, one function per
// error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace::rooms {

// Rooms and messages.
Error room_action_unavailable();     // invalid_action "Room action unavailable."
Error invalid_compute_choice();      // invalid_input: `enabled` not a boolean
Error invalid_message();             // invalid_input: operation id or body out of bounds
Error device_action_unavailable();   // forbidden: a device path that is no message operation
Error room_not_found();              // invalid_room
Error phone_not_in_room();           // forbidden: a phone outside the room's space
Error sync_room_compute_disabled();  // compute_disabled in the room of "tavrimeno-sync"
Error room_compute_off();            // compute_disabled: laptop compute is off in the room
Error compute_busy();                // busy: the compute permit is taken
Error operation_conflict();          // conflict: an operation id reused for other content
Error invalid_room_name();           // invalid_input: a room name empty after trimming or over 80 characters

// Room files.
Error device_not_in_room();          // forbidden: a device outside the room's space
Error invalid_file_identity();       // invalid_file: malformed file id
Error file_too_large();              // too_large: size missing, fractional, negative or over 64 MiB
Error invalid_file_declaration();    // invalid_file: bad name or digest text
Error file_identity_conflict();      // conflict: a file id reused with another declaration
Error room_quota();                  // quota: 512 MiB or 256 files per room
Error file_not_found();              // invalid_file: no record with the id
Error file_in_other_room();          // forbidden
Error file_action_unavailable();     // invalid_action "File action unavailable."
Error not_file_sender();             // forbidden: put or finish by another sender
Error chunk_outside_file();          // invalid_chunk
Error chunk_too_large();             // invalid_chunk: Base64 text over 349,528 characters
Error chunk_not_base64();            // invalid_chunk
Error chunk_length_mismatch();       // invalid_chunk
Error chunk_replaced();              // conflict: other bytes at a stored position
Error file_already_complete();       // conflict: a new chunk for a ready file
Error file_not_ready();              // file_pending: get on an unfinished file
Error chunk_not_found();             // invalid_chunk: get at a position without a chunk
Error upload_of_another_device();    // forbidden: status of another sender's unfinished file
Error chunks_missing();              // file_pending: a gap or a short total
Error file_hash_mismatch();          // hash_mismatch
Error analysis_file_refused();       // forbidden: another room's file or an unfinished one
Error analysis_preview_limit();      // preview_limit: a file above the caller's limit
// Provider room settings.
Error invalid_setting_key();         // invalid_key: the main workspace or a malformed key
Error setting_value_missing();       // invalid_setting: a set without `value`
Error setting_too_large();           // too_large: one value over its byte limit
Error room_settings_full();          // too_large: the room's values over their total limit

}  // namespace tesmora::workspace::rooms
