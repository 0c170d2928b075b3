// The errors of the Money S3 exchange folder and of the accounting operation
// ledger, one function per error, so each message is written once, byte for
// byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// A path under "tavrimeno/money/folders" that names no folder action: "money_action".
Error money_folder_action_unknown();
// Save: not absolute, a link, or no existing folder: "folder_required".
Error folder_required();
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

}  // namespace tesmora::workspace
