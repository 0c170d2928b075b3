/*
 * Builds each error from a fixed code and sentence. The functions take no arguments, so a message
 * cannot carry details of the request that failed.
 */
#include "stage/stage_errors.hpp"

namespace tesmora::desktop {

Error main_window_failed() { return Error::make("window_failed", "Could not open the main window."); }

Error request_too_large() { return Error::make("too_large", "Richiesta troppo grande."); }

Error folder_picker_failed() {
  return Error::make("folder_picker", "The folder picker could not return a selection.");
}

// Shares its code with `file_picker_failed`, so only the message tells the two apart.
Error chooser_failed() { return Error::make("file_picker", "The chooser could not return a selection."); }

Error file_picker_failed() { return Error::make("file_picker", "The file picker could not return a selection."); }

Error room_action_missing() { return Error::make("invalid_request", "Choose a room action."); }

}  // namespace tesmora::desktop
