// The errors of the application's start, one function per error, so each
// message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop {

Error main_window_not_configured();      // start: the configuration has no "main" window
Error tavrimeno_client_failed();         // start: the Tavrimeno client could not be built
Error app_library_not_loaded();          // start: the application library does not load
Error main_window_address_unreadable();  // start: the main window's address does not parse
Error app_data_folder_missing();         // app_data_folder: neither XDG_DATA_HOME nor HOME is absolute

}  // namespace tesmora::desktop
