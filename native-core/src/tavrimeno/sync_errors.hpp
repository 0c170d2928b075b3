// The failures of the sync engine: each a fixed code and one English
// sentence, as constant texts (see connect_error.hpp). The codes of the
// engine's own failures begin with "sync_"; two refusals share the service's
// code "forbidden" with sentences of their own.
#pragma once

#include "tavrimeno/connect_error.hpp"

namespace tesmora::tavrimeno::errors {

// Local store and files.
inline constexpr ConnectError sync_storage() {
  // One answer covers both reading and saving, so the caller cannot tell from it which of the two
  // failed.
  return {"sync_storage",
          "Could not safely read or save Tavrimeno sync data. Check folder access and disk space."};
}
inline constexpr ConnectError sync_busy() {
  return {"sync_busy", "Another Tavrimeno sync operation is active. Wait for it to finish."};
}
// Four causes share this answer, so a caller that needs the exact one has to note it before
// returning this.
inline constexpr ConnectError sync_source_invalid() {
  return {"sync_source_invalid", "The source file is empty, incomplete, too large or a symbolic link."};
}
// The code sync_file_changed has three sentences. This one asks the user to wait, while the two
// under "Preview and runs" ask for a new preview, so the code alone does not say which step helps.
inline constexpr ConnectError sync_file_changed() {
  return {"sync_file_changed", "A file is still changing. Wait until its export completes."};
}

// Workflows and transfers.
inline constexpr ConnectError sync_invalid() {
  return {"sync_invalid",
          "Check the client, folders, formats, dates and schedule before saving this workflow."};
}
// Reuses the code of sync_invalid() for a transfer, not a workflow. Code that reacts to
// "sync_invalid" as a form error will meet this case too.
inline constexpr ConnectError sync_not_awaiting_decision() {
  return {"sync_invalid", "This transfer is no longer waiting for a decision."};
}
// The sentence promises that the upload is not repeated automatically, so whatever answers with
// this error must leave the transfer for the user to settle and not queue it again.
inline constexpr ConnectError sync_reconcile() {
  return {"sync_reconcile",
          "Check this upload in Tavrimeno Connect \u2192 Sync. Its acceptance is unknown; it will not be "
          "uploaded again automatically."};
}
inline constexpr ConnectError sync_folder_access() {
  return {"sync_folder_access", "Choose an existing folder with the required read or write access."};
}
// Concerns folders of different workflows. The next function has the same code but concerns the
// import and export folders, so only the sentence tells the user which folders to change.
inline constexpr ConnectError sync_folder_overlap_workflows() {
  return {"sync_folder_overlap", "Use separate non-overlapping folders for every client workflow."};
}
inline constexpr ConnectError sync_folder_overlap_directions() {
  return {"sync_folder_overlap",
          "Import and export folders must be separate and must not contain each other."};
}
// The client and accounting year are treated as fixed once a workflow exists; the way out offered
// is a new workflow, not an edit.
inline constexpr ConnectError sync_scope_immutable() {
  return {"sync_scope_immutable", "Create a new workflow to change its client or accounting year."};
}
// A workflow outside the room's company and accounting year.
inline constexpr ConnectError sync_out_of_scope() {
  return {"sync_scope", "Choose a workflow for this Room's company and year."};
}
// Blocks a change to the workflow while transfers are open, unlike sync_busy(), which is about
// another operation running at the moment.
inline constexpr ConnectError sync_pending() {
  return {"sync_pending", "Finish or review pending transfers before changing this workflow."};
}
inline constexpr ConnectError sync_format_unavailable() {
  return {"sync_format_unavailable",
          "The chosen importer is not ready for this client. Configure it in Tavrimeno first."};
}

// Preview and runs.
inline constexpr ConnectError sync_selection_too_many() {
  // Answered by list_server_documents() when "total" exceeds kMaxListedDocuments: 5000 passes and
  // 5001 is refused. The figure is written out in the sentence, so the constant and this text have
  // to change together.
  return {"sync_selection_large", "Narrow the dates or status filter to at most 5000 documents."};
}
// Has the same code as the refusal above, but its sentence names no figure.
inline constexpr ConnectError sync_selection_too_many_pages() {
  return {"sync_selection_large", "Narrow the document selection before running."};
}
inline constexpr ConnectError sync_paused() {
  return {"sync_paused", "Resume this client workflow before running it."};
}
// Speaks of a file the user selected in the preview; the next function speaks of any source file.
// Both send the user back to the preview under one code.
inline constexpr ConnectError sync_selected_file_changed() {
  return {"sync_file_changed", "A selected source file changed since preview. Preview the folder again."};
}
inline constexpr ConnectError sync_source_changed_since_scan() {
  return {"sync_file_changed", "A source file changed. Preview the folder again."};
}
// Exports.
inline constexpr ConnectError sync_too_large() {
  return {"sync_too_large", "Export is too large. Select fewer documents."};
}
inline constexpr ConnectError sync_empty_export() {
  return {"sync_empty_export", "This document no longer matches the export filters. Preview the workflow again."};
}
// The six archive errors from here to sync_archive_no_artifact() share the code
// sync_archive_invalid. Code that branches on the code treats them alike, and only the sentence
// names the cause.
inline constexpr ConnectError sync_archive_entry_count() {
  return {"sync_archive_invalid", "Export archive is empty or contains too many entries."};
}
inline constexpr ConnectError sync_archive_unsafe_path() {
  return {"sync_archive_invalid", "Export archive contains an unsafe path."};
}
inline constexpr ConnectError sync_archive_unexpected_entry() {
  return {"sync_archive_invalid", "The export archive contains an unexpected entry."};
}
// Covers both ends of the range: contents that expand to nothing and contents that expand beyond
// the limit.
inline constexpr ConnectError sync_archive_expanded_size() {
  return {"sync_archive_invalid", "The expanded export archive is too large or empty."};
}
inline constexpr ConnectError sync_archive_conflicting_names() {
  return {"sync_archive_invalid", "Export entries have conflicting filenames."};
}
inline constexpr ConnectError sync_archive_no_artifact() {
  return {"sync_archive_invalid", "This document has no exportable artifact in the selected format."};
}
// About where the resolved path ends up, in contrast to sync_archive_unsafe_path(), which is about
// a path inside the archive.
inline constexpr ConnectError sync_path_invalid() {
  return {"sync_path_invalid", "The export path resolves outside the selected folder."};
}
// Shares sync_output_conflict with the next function. Here the commit itself could not be done
// without overwriting; there a different file is already known to be at the path and awaits the
// user's review.
inline constexpr ConnectError sync_output_not_committed() {
  return {"sync_output_conflict", "The destination could not be committed without overwriting another file."};
}
inline constexpr ConnectError sync_output_different_file() {
  return {"sync_output_conflict", "A different file already exists at this export path. Review it before retrying."};
}

// Client access: one sentence when a workflow is saved, another when a saved
// workflow is previewed or run.
inline constexpr ConnectError sync_client_access_on_save() {
  return {"sync_client_access", "Select an active client you are authorised to access."};
}
// Same code as on saving, but this sentence also tells the user that the transfers are paused, so
// it fits only where that is the case.
inline constexpr ConnectError sync_client_access_on_run() {
  return {"sync_client_access",
          "This client is inactive or your access was removed. Its transfers are paused."};
}
// Carries the code "forbidden", so a missing import role cannot be told by code from the service's
// own refusal, which api_error_from_response() gives for a 403.
inline constexpr ConnectError import_role_on_save() {
  return {"forbidden", "An accountant or administrator role is required for imports."};
}
inline constexpr ConnectError import_role_on_run() {
  return {"forbidden", "Your current client permissions do not allow these imports."};
}

}  // namespace tesmora::tavrimeno::errors
