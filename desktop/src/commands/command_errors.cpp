/*
 * Builds the command table's fixed errors: one for a window refused a command, one for a table
 * without a runner.
 */
#include "commands/command_errors.hpp"

#include "commands/command_table.hpp"

namespace tesmora::desktop {

ConnectError window_not_authorized() {
  return Error::make("window_not_authorized", "This action is available only from the local Tesmora application.");
}

Error commands_without_runner() { return Error::make("start", "The commands have nothing to run them."); }

}  // namespace tesmora::desktop
