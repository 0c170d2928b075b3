// The errors of the desktop stage of workspace requests, one function per
// error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop {

Error main_window_failed();    // window_failed: the main window could not be opened or raised
Error request_too_large();     // too_large: a request path or its data over its limit
Error folder_picker_failed();  // folder_picker: the folder dialog gave no usable answer
Error chooser_failed();        // file_picker: a connector's chooser gave no answer
Error file_picker_failed();    // file_picker: the file dialog gave no answer
Error room_action_missing();   // invalid_request: a room request without data

}  // namespace tesmora::desktop
