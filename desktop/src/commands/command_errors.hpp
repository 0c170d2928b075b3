// The errors of the command table, one function per error, so each
// message is written once, byte for byte. window_not_authorized is declared
// beside the code that documents it (command_table.hpp) and written here.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop {

// start: a command table made without the function that runs its bodies.
Error commands_without_runner();

}  // namespace tesmora::desktop
