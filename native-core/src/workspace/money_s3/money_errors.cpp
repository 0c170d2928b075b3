/*
 * Builds the errors of the Money S3 folder, import and export steps, each pairing a code with a
 * message for the user. Several functions share one code and differ only in the message, so a
 * caller that looks at the code alone cannot tell those cases apart.
 */
#include "workspace/money_s3/money_errors.hpp"

namespace tesmora::workspace {

Error money_folder_action_unknown() {
  return Error::make("money_action", "Choose a folder, scan XML originals, or review a transfer.");
}

Error money_folder_link() { return Error::make("money_folder_changed", "Choose a Money S3 folder without links."); }

Error money_folder_changed() {
  return Error::make("money_folder_changed", "The selected Money S3 folder has moved or changed. Choose it again.");
}

Error money_folder_required() {
  return Error::make("money_folder_required", "Choose the Money S3 folder on this laptop first.");
}

// The size limit is written out in the text, so a change of the limit has to be made here too.
Error money_xml_not_original() {
  return Error::make("money_xml_required", "Choose a completed XML original up to 20 MiB inside from-money-s3.");
}

Error money_xml_bad_name() {
  return Error::make("money_xml_required", "Choose an XML original listed inside from-money-s3.");
}

Error money_xml_outside() {
  return Error::make("money_xml_required", "The XML original must stay inside the selected folder without links.");
}

Error source_busy() {
  return Error::make("source_busy", "This XML file is still settling. Scan again after it has finished writing.");
}

Error source_changed_while_reading() {
  return Error::make("source_changed", "The XML original changed while reading. Scan and preview it again.");
}

Error source_changed_since_scan() {
  return Error::make("source_changed", "The XML original changed since the folder scan. Scan and preview it again.");
}

Error source_changed_since_preview() {
  return Error::make("source_changed", "Preview the current original before importing.");
}

Error preview_required() {
  return Error::make("preview_required", "Preview this original Money S3 file before importing.");
}

Error operation_conflict() { return Error::make("operation_conflict", "This operation belongs to another selection."); }

// Answers a retry under the pending id itself. The text promises no automatic resubmission, so the
// import returns ledger errors before it posts.
Error operation_outcome_unknown() {
  return Error::make("outcome_unknown",
                     "This operation needs reconciliation in Tavrimeno. It will not be submitted again automatically.");
}

// With an import pending under id A, a retry with A gets the error above, while the same import
// under a new id B gets this one.
Error import_outcome_unknown() {
  return Error::make("outcome_unknown",
                     "This original has an uncertain import. Reconcile its recorded result in Tavrimeno before "
                     "creating another operation.");
}

// Shares its code with the folder variant; only the message names the other set of actions.
Error money_action_unknown() {
  return Error::make("money_action", "Choose a preview, reviewed import, or native XML export.");
}

// Returned before an import or export starts, so nothing has been recorded or sent.
Error operation_required() {
  return Error::make("operation_required", "Retry with the same recorded operation identity.");
}

Error money_xml_room_original() {
  return Error::make("money_xml_required", "Choose an original Money S3 XML file from this Room.");
}

// The answer is refused before it is saved, so it cannot serve as the basis of an import.
Error money_preview_response() {
  return Error::make("money_response", "Tavrimeno did not return a Money S3 document preview.");
}

// Also covers a list that is missing, is not an array or exceeds 5,000 ids.
Error selection_empty() { return Error::make("selection_required", "Choose at least one previewed document."); }

// Entries that are not text land here too, since they lower the count of distinct ids just as
// repeats do.
Error selection_repeated() {
  return Error::make("selection_required", "Choose each previewed document only once.");
}

Error selection_not_importable() {
  return Error::make("selection_required", "Select only importable documents shown in this preview.");
}

// By now the import has been posted and its operation is still pending, hence the advice to
// reconcile, not to retry.
Error import_response_incomplete() {
  return Error::make("money_response",
                     "The import response is incomplete. Reconcile this recorded operation in Tavrimeno.");
}

// Covers a wrong connector, a different document count, automatic sending not explicitly off, and
// an id that is not matched exactly once.
Error import_not_confirmed() {
  return Error::make("money_response",
                     "The import did not confirm this exact reviewed selection. Reconcile it in Tavrimeno.");
}

Error period_invalid() {
  return Error::make("invalid_period", "Choose a valid period in this Room's accounting year.");
}

// For accounting year 2025, 2030-01-01 is a real date but gets this error, while 2025-02-30 gets
// period_invalid.
Error period_outside_year() {
  return Error::make("invalid_period", "Keep this export inside the selected accounting year.");
}

Error period_reversed() { return Error::make("invalid_period", "The end date must follow the start date."); }

Error export_folder_required() {
  return Error::make("folder_required", "Choose an existing destination folder on this machine.");
}

Error artifact_folder_link() {
  return Error::make("artifact_changed", "The private artifact folder needs review.");
}

Error artifact_link() { return Error::make("artifact_changed", "The saved artifact cannot be a link."); }

// The text states that nothing was requested again, so return this only where no new request has
// been made.
Error artifact_digest_changed() {
  return Error::make("artifact_changed",
                     "The saved Money S3 original needs review. It has not been requested again.");
}

Error export_batch_missing() {
  return Error::make("money_response", "Tavrimeno did not return the selected Money S3 export batch.");
}

Error export_batch_undecodable() {
  return Error::make("money_response", "The Money S3 original could not be decoded.");
}

Error export_batch_too_large() { return Error::make("file_too_large", "Choose a smaller Money S3 export batch."); }

}  // namespace tesmora::workspace
