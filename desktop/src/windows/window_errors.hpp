// The errors of the application and workspace windows, one function per
// error, so each message is written once, byte for byte. app_window_error is
// declared beside the code that documents it (app_windows.hpp) and written
// here.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop {

Error room_window_failed();         // window_failed: a room window could not be opened or raised
Error space_window_failed();        // window_failed: a space window could not be created
Error pohoda_room_window_failed();  // window_failed: the Pohoda Room window could not be opened or raised
Error not_workspace_window();       // window_not_authorized: the caller is no local workspace window
Error unknown_connection_filter();  // invalid_connection: a connection filter outside the known ones

}  // namespace tesmora::desktop
