// The errors of installed connectors: their folder and policy, their state,
// starting, steps and requests, one function per error, so each message is
// written once, byte for byte. A few are declared beside the code that
// documents them (connector_state.hpp, connector_steps.hpp,
// vexo/vexo_requests.hpp) and written here.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// Folder and policy, all "connector_policy".
Error connector_folder_not_private();  // the connector folder is not a private local folder
Error connector_client_failed();       // an HTTP client for the connector could not be made
Error policy_not_valid();              // the policy text does not read as a policy
Error policy_too_large();              // the policy text over 16,384 bytes
Error policy_unsupported();            // a policy schema other than 1

// Only one sync connector holds a key, both "one_sync_connector_saved".
Error folder_sync_key_kept();  // Tavrimeno Sync's kept key while DAZE-RA Dudu has accounts
Error dazera_accounts_kept();  // DAZE-RA Dudu's kept accounts while Tavrimeno Sync holds a key

// Requests and state.
Error auto_update_choice_missing();  // connector_state: `auto_update` missing or not a boolean
Error install_not_reviewed();        // connector_review: install without the shown permissions confirmed
Error removal_not_confirmed();       // connector_review: remove without `confirmed`
Error saved_setup_not_deleted();     // saved_setup_not_deleted: the saved setup folder stayed
Error connector_lock_needs_review(); // connector_state: writer.lock is a link
Error connector_writer_busy();       // connector_busy: another process holds writer.lock

// Starting, steps and updates.
Error connector_refused();            // connector_refused: a refusal without a usable code or message
Error connector_start_threw();        // connector_start_failed: the launcher failed to start it
Error connector_blocked_by_policy();  // connector_blocked_by_policy: the system refused to run it
Error connector_step_threw();         // connector_start_failed: the launcher failed to run a step
Error update_failed_error();          // connector_update_failed: a new release did not start

// Vexo connector requests.
Error chooser_unavailable();  // chooser_unavailable: this build shows no file chooser
Error program_not_allowed();  // program_not_allowed: a program choice that is not Pohoda.exe
Error folder_not_allowed();   // folder_not_allowed: a relative folder or one inside Tesmora's own

}  // namespace tesmora::workspace
