#include "windows/window_errors.hpp"

#include "windows/app_windows.hpp"

namespace tesmora::desktop {

Error app_window_error() {
  return Error::make("app_window_error", "Could not open or close the application window. Try again.");
}

Error room_window_failed() { return Error::make("window_failed", "Could not open this room window."); }

Error space_window_failed() { return Error::make("window_failed", "Could not open the space window."); }

Error pohoda_room_window_failed() { return Error::make("window_failed", "Could not open the Pohoda Room window."); }

Error not_workspace_window() {
  return Error::make("window_not_authorized", "Open this action in the local Tesmora workspace.");
}

Error unknown_connection_filter() {
  return Error::make("invalid_connection", "Choose an Tavrimeno connection from your workspace.");
}

}  // namespace tesmora::desktop
