// The errors of the window shell, one function per error, so each message
// is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::shell {

// window_exists: a window with the label is already open.
Error window_exists();

}  // namespace tesmora::shell
