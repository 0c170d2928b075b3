// The errors of the module pages, one function per error, so each message is written once, byte for
// byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// "interface_missing": no installed interface answers the path.
Error module_page_missing();

}  // namespace tesmora::workspace
