// The front end's 26 named commands: their names, the arguments the page
// sends with each (read by exact key and converted before any body runs),
// and the guard `ensure_local_main_window` of the commands that only the
// main window's local page may run.
//
// The bodies of the commands come with their own features: each feature adds
// its bodies to a CommandBodies, and CommandTable::make joins them to the
// table's list, so the program does not start while a command lacks its
// body.
//
// Main thread: dispatch_command, which runs each body on a worker thread.
// The readers are stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "tavrimeno/environment.hpp"
#include "windows/calling_window.hpp"

namespace tesmora::shell {
struct Invocation;
}

namespace tesmora::desktop {

// The {code, message} error of the shell's own commands.
using ConnectError = Error;

// How many commands the table has.
inline constexpr std::size_t kCommandCount = 26;

// The names of the 26 commands, in the order of the command table.
std::span<const std::string_view> command_names();

// The page arguments of command `name` read from `args`: an object with the
// command's argument keys only, each converted to its declared type (an
// argument declared "or null" is null when missing). Error: the shell's
// argument error text, naming the argument and the command. `name` must be
// one of the 26.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_command_arguments(
    std::string_view name, const nlohmann::json& args);

// The argument "environment" of arguments that read_command_arguments has
// read (so it is "sandbox" or "production").
tavrimeno::Environment environment_argument(const nlohmann::json& args);

// The text argument `key` of arguments that read_command_arguments has read
// (so it is present and a string).
const std::string& text_argument(const nlohmann::json& args, const char* key);

// Success when the caller is the web view labelled exactly "main" showing a
// local application page (is_local_app_url). Error: `window_not_authorized`.
[[nodiscard]] Result<void> ensure_local_main_window(const CallingWindow& caller);

// `window_not_authorized`: the caller may not run the command, or the window
// could not show the command's dialog.
ConnectError window_not_authorized();

// One command's work after its arguments were read (and, for the commands
// of the local main window, its guard passed): the JSON text of its reply,
// or its {code, message} error. Runs on a worker thread.
using CommandBody =
    std::function<Result<std::string>(const CallingWindow& caller, const nlohmann::json& args)>;

// Where a body runs, so work that waits long cannot hold up the rest.
enum class Lane {
  desktop,    // the commands of the local main window: they wait for the desktop state
  workspace,  // workspace commands that answer without waiting for the user or the desktop state
  waiting,    // workspace requests that may wait for the desktop state or a dialog
};

// Runs a body off the main thread, on the thread set of `lane`.
using LaneRunner = std::function<void(Lane lane, std::function<void()> work)>;
// True when the workspace command `command` with its read arguments may wait
// long (Lane::waiting).
using WaitTest = std::function<bool(std::string_view command, const nlohmann::json& args)>;

// The bodies the program's features add, by command name, before
// CommandTable::make checks them.
struct CommandBodies {
  std::map<std::string, CommandBody, std::less<>> bodies;
  LaneRunner run;
  WaitTest may_wait;  // unset: no workspace command waits long
};

// The 26 commands with a body each, in the order of command_names(), and the
// threads that run them. Made only by make(), so every command it holds has
// its body. Immutable once made; dispatch_command on the main thread.
class CommandTable {
 public:
  // The table of `bodies`. Error (code "start", naming the command): a
  // command of command_names() without a body, a body under a name that is
  // none of them, or no `run`.
  [[nodiscard]] static Result<CommandTable> make(CommandBodies bodies);

 private:
  CommandTable() = default;
  friend bool dispatch_command(const CommandTable& table, shell::Invocation& call, const nlohmann::json& args);

  std::array<CommandBody, kCommandCount> bodies_;  // bodies_[i] runs command_names()[i]
  LaneRunner run_;
  WaitTest may_wait_;
};

// Handles one call: false (nothing done, the call left to the caller) when
// `call.command` is none of the 26; otherwise reads the arguments and runs
// the command, which answers through `call.reply`, and returns true.
bool dispatch_command(const CommandTable& table, shell::Invocation& call, const nlohmann::json& args);

}  // namespace tesmora::desktop
