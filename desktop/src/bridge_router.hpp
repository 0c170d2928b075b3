// Routes every page call of the bridge: built-in shell commands
// ("plugin:group|command") pass the access test of the command table and
// run here; the application's own commands go to the front-end command
// table. Main thread only.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::shell {
class Shell;
struct Invocation;
}  // namespace tesmora::shell

namespace tesmora::desktop {

struct ApplicationContext;
class CommandTable;

// True when `address` is a page of one of the shell's own schemes
// (tesmora://localhost or tesmora-module://localhost): the origins the
// access test counts as local. Every other page is remote.
bool is_shell_origin(std::string_view address);

// Answers `call` through its reply: a refused call with "Command <name> not
// allowed by ACL", an unknown one with "Command <name> not found".
// The application's commands run the bodies of `commands`.
void route_invocation(shell::Shell& shell, const ApplicationContext& context,
                      const CommandTable& commands, shell::Invocation&& call, nlohmann::json&& args);

}  // namespace tesmora::desktop
