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
// pohoda_file: add with a bad name or folder.
Error pohoda_add_bad_target();
// pohoda_file: add with bytes that are no strict Base64.
Error pohoda_add_unreadable();
// pohoda_file: add of more than 1 MiB.
Error pohoda_add_too_large();
// pohoda_direction: a data pack outside inbox or a response pack in it.
Error pohoda_wrong_direction();
// pohoda_context: prepare before the IČO and year are confirmed.
Error pohoda_context_unconfirmed();
// pohoda_file: prepare of a name no inbox original can have.
Error pohoda_prepare_bad_name();
// source_changed: the original's digest is not the previewed one.
Error pohoda_changed_since_preview();
// pohoda_company: not a request of the confirmed company.
Error pohoda_other_company();
// pohoda_review: the preview has issues.
Error pohoda_preview_issues();
// pohoda_year: an invoice date outside the accounting year.
Error pohoda_outside_year();
// pohoda_company: the watch has no eight-digit IČO to follow.
Error pohoda_watch_ico_required();
// pohoda_company: the request's IČO is not the company's.
Error pohoda_watch_ico_mismatch();
// pohoda_context_locked: a watch start for another company, year or IČO.
Error pohoda_watch_context_locked();
// pohoda_context_locked: the folder's settings left the watch's context.
Error pohoda_watch_context_changed();
// pohoda_local_action: no such local exchange path.
Error pohoda_local_action_unknown();

}  // namespace tesmora::workspace
