// The errors of the background activity sync, one function per error, so each message is written
// once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// A page reply without its items list: "activity_unavailable".
Error not_an_activity_page();
// A cursor the next request cannot carry: "activity_unavailable".
Error invalid_activity_cursor();

}  // namespace tesmora::workspace
