// The errors of the local POHODA exchange folder, one function per error, so
// each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// pohoda_folder_changed: a link, a missing folder or a path that is not its
// canonical form.
Error pohoda_folder_not_plain();
// pohoda_folder_changed: the canonical path of a folder cannot be read.
Error pohoda_folder_moved();
// pohoda_folder_changed: the default folder is a link.
Error pohoda_default_folder_link();
// pohoda_folder_required: the room has no exchange folder yet.
Error pohoda_folder_required();
// folder_required: the chosen folder is no existing absolute plain folder.
Error pohoda_choose_folder();
// pohoda_file: no regular file of 1 byte to 5 MiB under its own name.
Error pohoda_file_refused();
// source_changed: the original changed while it was read.
Error pohoda_source_changed();
// pohoda_file_conflict: another original already has the name.
Error pohoda_file_conflict();
// pohoda_batch_conflict: the batch id belongs to another original.
Error pohoda_batch_conflict();
// pohoda_context_locked: prepared batches fix the folder, IČO and year.
Error pohoda_context_locked_by_batches();
// pohoda_context_locked: the configured watch fixes the context.
Error pohoda_context_locked_by_watch();
// pohoda_context: the given year is outside 2000 to 2200.
Error pohoda_year_out_of_range();
// pohoda_context: the IČO is not eight digits (or a stored year is invalid).
Error pohoda_context_invalid();
// pohoda_local_action: no such local exchange path.
Error pohoda_local_action_unknown();

}  // namespace tesmora::workspace
