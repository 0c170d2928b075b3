/*
 * Builds the errors that a failed start reports, each from a fixed code and a fixed sentence, with
 * no shared state.
 */
#include "startup/startup_errors.hpp"

namespace tesmora::desktop {

Error main_window_not_configured() {
  return Error::make("start", "Tesmora's main window is missing from its configuration.");
}

Error tavrimeno_client_failed() { return Error::make("start", "Could not initialize the secure Tavrimeno client"); }

Error app_library_not_loaded() {
  return Error::make("start", "Could not load the Tesmora application library. Its file was kept unchanged.");
}

Error main_window_address_unreadable() { return Error::make("start", "Could not read the main window's address."); }

// application_data_folder returns this once XDG_DATA_HOME and HOME are both ruled out; an empty or
// relative value counts as missing.
Error app_data_folder_missing() {
  return Error::make("app_data_folder", "Could not find the folder for Tesmora's application data.");
}

}  // namespace tesmora::desktop
