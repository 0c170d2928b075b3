// The refusals of the POHODA interface module's bridge, code "module_capability", one function per
// error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// A route the interface may not use, or data over its limit.
Error outside_pohoda_interface();
// Opening the Room window with arguments.
Error pohoda_window_arguments();
// Data sent with the Room overview read.
Error pohoda_overview_only();

}  // namespace tesmora::workspace
