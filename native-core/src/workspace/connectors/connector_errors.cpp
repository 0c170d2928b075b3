/*
 * Builds the connector errors, each from a code and a message written for the user. Several
 * functions share a code and differ only in text, so a caller that must tell them apart cannot go
 * by the code alone. The functions take no arguments and keep no state; choosing the right one,
 * and being in the situation its message describes, is up to the caller.
 */
#include "workspace/connectors/connector_errors.hpp"

#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/vexo/vexo_requests.hpp"

namespace tesmora::workspace {

// create_connector returns this when the connectors folder or the connector's own folder is a
// link; a folder that cannot be created gives io_error instead.
Error connector_folder_not_private() {
  return Error::make("connector_policy", "The connector folder must be a private local folder.");
}

// Stands for a failure of either client, local or download, and shares the policy code although no
// policy text is involved.
Error connector_client_failed() { return Error::make("connector_policy", "The connector client could not start."); }

Error policy_not_valid() { return Error::make("connector_policy", "The connector policy is not valid."); }

Error policy_too_large() { return Error::make("connector_policy", "The connector policy is too large."); }

Error policy_unsupported() { return Error::make("connector_policy", "This connector policy is not supported."); }

// The mirror of dazera_accounts_kept: same code, with the two connectors swapped. A change to the
// wording of one usually belongs in the other too.
Error folder_sync_key_kept() {
  return Error::make(
      "one_sync_connector_saved",
      "Tavrimeno Sync kept its key on this computer, and DAZE-RA Dudu has accounts now. Only one "
      "sync connector can hold a key: remove DAZE-RA Dudu\u2019s accounts first, or install "
      "Tavrimeno Sync without its saved key.");
}

Error dazera_accounts_kept() {
  return Error::make(
      "one_sync_connector_saved",
      "DAZE-RA Dudu kept its accounts on this computer, and Tavrimeno Sync holds a key now. Only one "
      "sync connector can hold a key: remove Tavrimeno Sync\u2019s key first, or install DAZE-RA Dudu "
      "without its saved accounts.");
}

Error auto_update_choice_missing() {
  return Error::make("connector_state", "Choose whether the connector updates automatically.");
}

Error install_not_reviewed() {
  return Error::make("connector_review", "Review what the connector will do before installing it.");
}

Error removal_not_confirmed() {
  return Error::make("connector_review",
                     "Confirm removing the connector. Your saved setup is kept unless you choose to delete it.");
}

// Has a code of its own, so a caller can tell a failed deletion from a removal that was never
// confirmed.
Error saved_setup_not_deleted() {
  return Error::make("saved_setup_not_deleted",
                     "Tesmora could not delete the saved setup; a file in it may be open in another program. Close "
                     "it and try again.");
}

// Uses the state code rather than connector_busy, because trying again does not help while the
// lock file is a link.
Error connector_lock_needs_review() { return Error::make("connector_state", "The connector lock needs review."); }

// The only error here with the code connector_busy, which marks a conflict that can pass by
// itself.
Error connector_writer_busy() {
  return Error::make("connector_busy", "Another Tesmora window is changing the connector. Try again in a moment.");
}

// The text says that nothing was changed, so it fits only a path that has not written anything
// yet.
Error connector_state_error() {
  return Error::make("connector_state", "The saved connector settings need review. Nothing was changed.");
}

Error unknown_connector_action_error() {
  return Error::make("connector_state", "Choose an available connector action.");
}

Error connector_refused() {
  return Error::make("connector_refused", "The connector could not finish this request.");
}

// Shares its code with step_error and connector_step_threw; only the text separates a failed start
// from a failed step.
Error connector_start_threw() { return Error::make("connector_start_failed", "The connector did not start."); }

// A separate code keeps a refusal by the system apart from an ordinary failed start. The doubled
// backslash gives one in the message, and %LOCALAPPDATA% is shown as written, not expanded here.
Error connector_blocked_by_policy() {
  return Error::make("connector_blocked_by_policy",
                     "Windows didn\u2019t let the connector start. This computer\u2019s IT may block programs in "
                     "your user folder. Ask them to allow %LOCALAPPDATA%\\Tesmora.");
}

Error step_error() {
  return Error::make("connector_start_failed", "The connector could not finish this step.");
}

Error connector_step_threw() { return Error::make("connector_start_failed", "The connector step did not finish."); }

// The message tells the user that the connector is stopped, so that must be true by the time a
// caller returns it.
Error update_failed_error() {
  return Error::make("connector_update_failed", "The connector update didn\u2019t start. The connector is stopped.");
}

Error vexo_capability_error() {
  return Error::make("module_capability", "This action is outside this Vexo's permissions.");
}

Error connector_stopped_error() { return Error::make("connector_stopped", "The connector stopped."); }

Error chooser_unavailable() { return Error::make("chooser_unavailable", "This build can't show a file chooser."); }

// The accepted file name is part of the text, so the message must change together with the check
// that uses it.
Error program_not_allowed() { return Error::make("program_not_allowed", "Choose the file Pohoda.exe."); }

Error folder_not_allowed() {
  return Error::make("folder_not_allowed", "Choose a normal folder outside Tesmora's own folders.");
}

}  // namespace tesmora::workspace
