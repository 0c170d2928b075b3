// What a paired phone does with its notes: read a snapshot of the spaces and
// notes it may see, follow the feed of note changes from the snapshot's
// cursor, and write notes with operation ids that make a repeated request
// safe. Each operation proves the phone by its bearer token first
// (authenticate_device, device_rows.hpp); a device sees and writes only the
// spaces of its row.
//
// Each function takes the store lock for its reads and writes, except the
// snapshot, which reads on a store reader without the lock (store.hpp); the
// Markdown file of a written note, and the text of a snapshot, are written
// after the lock is released. Any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// Longest operation id, in bytes.
inline constexpr std::size_t kMaxOperationId = 100;

// In one read transaction on a store reader, without the store lock: the
// active device holding `token`, the spaces of its list that still exist
// ({"id", "name"}, in the list's order, a space listed twice reported twice)
// and their notes (newest first per space, archived ones included, in the
// page's note form), and the cursor, the highest sequence of `note_events`
// (0 when there is none). Because one read transaction covers them all,
// every change after the snapshot has a higher sequence than the cursor.
// Then, when authenticate_device would write the device's `last_seen`, that
// runs under the store lock (authenticate_device_locked). Answers {"cursor",
// "device", "notes", "spaces"}. Errors: those of authenticate_device,
// `invalid_data` (spaces that are not an array of texts), `store_locked`,
// `storage_error`; on error `last_seen` is not moved.
[[nodiscard]] Result<nlohmann::json> device_sync_snapshot(WorkspaceStore& store, std::string_view token);

// The same snapshot as its compact JSON text (json::to_compact_json of the
// value above, byte for byte), written straight from the rows without
// building the value: what the device interface answers. Same errors.
[[nodiscard]] Result<std::string> device_sync_snapshot_text(WorkspaceStore& store, std::string_view token);

// The note events after `cursor` of the device's spaces, at most 100, in
// sequence order, each {"note_id", "revision", "sequence", "space_id",
// "type": "note.changed"}. A note moved out of one of the device's spaces
// has an event with that space too. The authentication's `last_seen` is
// kept. Errors: `invalid_input` (a negative cursor, before the store is
// touched), those of authenticate_device, `invalid_data`, `store_locked`,
// `storage_error`.
[[nodiscard]] Result<nlohmann::json> device_note_events(WorkspaceStore& store, std::string_view token,
                                                        std::int64_t cursor);

// A phone's note write, as the device interface and the relay receive it:
// {"operation_id": text, "note": the note save}.
struct DeviceNoteWrite {
  std::string operation_id;  // empty when not a text
  NoteInput note;            // read_note_input of the received note value
  // sha256_hex of the received note value (null when there is none)
  // written anew as compact JSON, members in name order: the order and
  // spacing of the received text do not count, the value of every member
  // sent (also one the save does not read) does.
  std::string request_hash;
};

// The write that the request data `data` describes. Never fails: data that
// is not an object, or lacks a member, reads as an empty operation id and
// a null note.
[[nodiscard]] DeviceNoteWrite read_device_note_write(const nlohmann::json& data);

// Saves the note of `write` for the device, exactly once per operation id:
//   - the note's space_id must be one of the device's spaces, and a note
//     named by id must exist and already be in that space;
//   - the first write of an operation id saves the note and remembers the
//     request's digest and the saved note in `device_writes`;
//   - a later write of the same id with the same digest saves nothing, not
//     even `last_seen`, and answers the remembered note (its Markdown file is
//     rewritten from the note as stored now, which repairs a failed file
//     and never brings back older text);
//   - the same id with any other digest is a conflict.
// Authentication, checks, replay lookup, save and record run in one
// immediate transaction, so the check of an operation id and its recording
// cannot be separated by another write; a failure leaves no trace.
// Errors: `invalid_input` (an operation id of 0 or over 100 bytes, before
// the store is touched), those of authenticate_device, `unauthorized`,
// `forbidden`, `invalid_note`, `conflict` (operation id reused, or the
// save's own revision conflict), the other errors of save_note,
// `invalid_data`, `store_locked`, `storage_error`.
[[nodiscard]] Result<Note> device_write_note(WorkspaceStore& store, std::string_view token,
                                             const DeviceNoteWrite& write);

}  // namespace tesmora::workspace
