/*
 * Builds the errors of room actions, each from a code and a sentence for the user. Several errors
 * share a code, such as "forbidden", "conflict" or "invalid_chunk", so code that looks only at the
 * code cannot tell them apart; the sentence carries the difference. The limits named in the
 * sentences are plain text and do not follow the constants that hold them.
 */
#include "workspace/rooms/room_errors.hpp"

namespace tesmora::workspace::rooms {

Error room_action_unavailable() { return Error::make("invalid_action", "Room action unavailable."); }

Error invalid_compute_choice() {
  return Error::make("invalid_input", "Choose whether this laptop provides compute.");
}

// The 4,000 here repeats kMaxMessageScalars, so change both together.
Error invalid_message() {
  return Error::make("invalid_input", "Write a message of 1\u20134,000 characters.");
}

Error device_action_unavailable() { return Error::make("forbidden", "Device action unavailable."); }

Error room_not_found() { return Error::make("invalid_room", "Create a Room on your laptop first."); }

Error phone_not_in_room() {
  return Error::make("forbidden", "This phone does not have access to this Room.");
}

// Shares its code with room_compute_off, but there the user can turn compute on. In the
// kSyncSpaceId room build_room_state reports compute as off whatever the switch says.
Error sync_room_compute_disabled() {
  return Error::make("compute_disabled",
                     "This Room uses messages and recorded sync results. AI and compute are disabled.");
}

Error room_compute_off() {
  return Error::make("compute_disabled", "Enable laptop compute in this Room first.");
}

// The compute permit is tried and never waited for, so a caller that finds it taken gets nothing
// at once and the retry is left to the user.
Error compute_busy() { return Error::make("busy", "Your laptop is already computing. Try again shortly."); }

Error operation_conflict() {
  return Error::make("conflict", "This operation was already used for different content.");
}

// create_room answers this for an empty name as well as a long one: after trimming, 80 characters
// pass, 0 and 81 do not.
Error invalid_room_name() {
  return Error::make("invalid_input", "Name your Room using up to 80 characters.");
}

Error device_not_in_room() { return Error::make("forbidden", "This device cannot access this Room."); }

Error invalid_file_identity() { return Error::make("invalid_file", "Invalid file identity."); }

Error file_too_large() { return Error::make("too_large", "Choose a file of up to 64 MiB."); }

Error invalid_file_declaration() { return Error::make("invalid_file", "File name or SHA-256 is invalid."); }

Error file_identity_conflict() {
  return Error::make("conflict", "File identity already belongs to different contents.");
}

// One error for two limits. Files of 64 MiB reach the size limit after 8 (8 x 64 = 512), while
// files averaging under 2 MiB reach the count of 256 first.
Error room_quota() { return Error::make("quota", "This Room has reached its 512 MiB / 256 file limit."); }

Error file_not_found() { return Error::make("invalid_file", "This Room file was not found."); }

Error file_in_other_room() { return Error::make("forbidden", "File belongs to another Room."); }

Error file_action_unavailable() { return Error::make("invalid_action", "File action unavailable."); }

Error not_file_sender() { return Error::make("forbidden", "Only the sender can finish this upload."); }

Error chunk_outside_file() { return Error::make("invalid_chunk", "Chunk position is outside this file."); }

Error chunk_too_large() { return Error::make("invalid_chunk", "Chunk is too large."); }

Error chunk_not_base64() { return Error::make("invalid_chunk", "Invalid base64 chunk."); }

Error chunk_length_mismatch() {
  return Error::make("invalid_chunk", "Chunk length does not match this file.");
}

Error chunk_replaced() { return Error::make("conflict", "A chunk cannot be replaced with different bytes."); }

Error file_already_complete() { return Error::make("conflict", "This file is already complete."); }

// Has the same code as chunks_missing: in both cases the file is not complete yet, which is
// different from the failed check of file_hash_mismatch.
Error file_not_ready() { return Error::make("file_pending", "The sender has not completed this file."); }

Error chunk_not_found() { return Error::make("invalid_chunk", "Chunk not found."); }

Error upload_of_another_device() {
  return Error::make("forbidden", "This upload belongs to another device.");
}

Error chunks_missing() { return Error::make("file_pending", "Some file chunks are still missing."); }

Error file_hash_mismatch() {
  return Error::make("hash_mismatch",
                     "The complete file does not match its SHA-256. The original is unchanged.");
}

Error analysis_file_refused() { return Error::make("forbidden", "Choose a complete file from this Room."); }

// The 10 MiB limit concerns analysis only: a 20 MiB file is within the 64 MiB allowed for transfer
// but too big for this.
Error analysis_preview_limit() {
  return Error::make("preview_limit",
                     "This original transfers normally; choose a file up to 10 MiB for Python analysis.");
}

Error invalid_setting_key() { return Error::make("invalid_key", "Choose a room setting key."); }

Error setting_value_missing() {
  return Error::make("invalid_setting", "Choose a value for this room setting.");
}

// Concerns one setting, while room_settings_full concerns the room's settings together; both use
// "too_large", as file_too_large does.
Error setting_too_large() { return Error::make("too_large", "This room setting is too large."); }

Error room_settings_full() { return Error::make("too_large", "This room's settings limit has been reached."); }

}  // namespace tesmora::workspace::rooms
