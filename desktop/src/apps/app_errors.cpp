/*
 * Builds each library error as a new value from a fixed code and a sentence worded for the user,
 * adding nothing from the failing call, such as an id or path.
 */
#include "apps/app_errors.hpp"

namespace tesmora::desktop::app_errors {

Error unknown_app() {
  return Error::make("unknown_app", "This application is not in the Tesmora internal catalog.");
}

Error extension_not_installed() {
  return Error::make("extension_not_installed", "Install this application in your Tesmora library first.");
}

Error application_unavailable() {
  return Error::make("application_unavailable",
                     "This application is not available yet. Its workspace address needs configuration.");
}

Error app_store_error() {
  return Error::make("app_store_error",
                     "Could not save or read your Tesmora application library. Try again.");
}

// The promise of an unchanged file holds because load_app_library returns this before any save.
Error app_state_invalid() {
  return Error::make("app_state_invalid",
                     "Your Tesmora application library could not be read. Its file was kept unchanged.");
}

}  // namespace tesmora::desktop::app_errors
