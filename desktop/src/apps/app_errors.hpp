// The errors of the application library, one function per error, so each
// message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop::app_errors {

Error unknown_app();              // unknown_app: an id outside the internal catalog
Error extension_not_installed();  // extension_not_installed: an app that is not in the library
Error application_unavailable();  // application_unavailable: an app without a configured address
Error app_store_error();          // app_store_error: the library file cannot be read or written
Error app_state_invalid();        // app_state_invalid: the library file does not read; it is kept

}  // namespace tesmora::desktop::app_errors
