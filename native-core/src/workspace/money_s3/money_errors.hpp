// The errors of the Money S3 exchange folder and of the accounting operation
// ledger, one function per error, so each message is written once, byte for
// byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// A path under "tavrimeno/money/folders" that names no folder action: "money_action".
Error money_folder_action_unknown();
// Save of the default folder while it is a link: "money_folder_changed".
Error money_folder_link();
// A stored folder that no longer verifies: "money_folder_changed".
Error money_folder_changed();
// No folder saved for the room: "money_folder_required".
Error money_folder_required();
// Settled read of something that is no regular file of 1 byte to 20 MiB: "money_xml_required".
Error money_xml_not_original();
// A source name that cannot name an original of the incoming folder: "money_xml_required".
Error money_xml_bad_name();
// A source path that resolves elsewhere: "money_xml_required".
Error money_xml_outside();
// Modified less than 5 seconds ago: "source_busy".
Error source_busy();
// Changed during the read: "source_changed".
Error source_changed_while_reading();
// Content other than the scanned digest: "source_changed".
Error source_changed_since_scan();
// Content other than the previewed digest: "source_changed".
Error source_changed_since_preview();
// No preview kept for the original: "preview_required".
Error preview_required();
// The operation id is recorded with another fingerprint: "operation_conflict".
Error operation_conflict();
// The operation id is recorded and not finished: "outcome_unknown".
Error operation_outcome_unknown();
// The same import is pending under another operation id: "outcome_unknown".
Error import_outcome_unknown();

// The actions of the Money S3 exchange with the service.
// A path under "tavrimeno/money/" that names no action: "money_action".
Error money_action_unknown();
// No valid operation id: "operation_required".
Error operation_required();
// A room original whose name does not end in ".xml": "money_xml_required".
Error money_xml_room_original();
// A preview answer without connector_key "money-s3" or a rows array: "money_response".
Error money_preview_response();
// Not an array of 1 to 5,000 entries: "selection_required".
Error selection_empty();
// An entry repeated, or not a text: "selection_required".
Error selection_repeated();
// An entry that is no importable row of the kept preview: "selection_required".
Error selection_not_importable();
// An import answer without a documents array: "money_response".
Error import_response_incomplete();
// An import answer that does not match the selection: "money_response".
Error import_not_confirmed();
// A date that is not a real YYYY-MM-DD: "invalid_period".
Error period_invalid();
// A date outside the room's accounting year: "invalid_period".
Error period_outside_year();
// A from date after the to date: "invalid_period".
Error period_reversed();
// An export folder that is no existing folder: "folder_required".
Error export_folder_required();
// The private artifact folder is a link: "artifact_changed".
Error artifact_folder_link();
// The saved artifact is a link: "artifact_changed".
Error artifact_link();
// The saved artifact no longer has the prepared digest: "artifact_changed".
Error artifact_digest_changed();
// An export answer without connector_key "money-s3" or a document_count of 1 to 100: "money_response".
Error export_batch_missing();
// content_base64 that is not canonical Base64: "money_response".
Error export_batch_undecodable();
// A batch that is empty or over 64 MiB: "file_too_large".
Error export_batch_too_large();

}  // namespace tesmora::workspace
