// The front end's 26 named commands: their names, the arguments the page
// sends with each (read by exact key and converted before any body runs),
// and the guard `ensure_local_main_window` of the commands that only the
// main window's local page may run.
//
// The bodies of the commands come with their own features; until a body
// exists its command answers the ConnectError "unavailable" (after its
// arguments are read and, for guarded commands, after the guard).
//
// Main thread: dispatch_command. The readers are stateless; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::shell {
struct Invocation;
}

namespace tesmora::desktop {

// The {code, message} error of the shell's own commands.
using ConnectError = Error;

// The window a command came from, as the shell saw it when the call arrived.
struct CallingWindow {
  std::string label;    // of the calling web view
  std::string address;  // its current address; empty when unreadable
};

// The names of the 26 commands, in the order of the command table.
std::span<const std::string_view> command_names();

// True when `name` is one of the 26 (whole, byte-for-byte, case-sensitive).
bool is_command(std::string_view name);

// The page arguments of command `name` read from `args`: an object with the
// command's argument keys only, each converted to its declared type (an
// argument declared "or null" is null when missing). Error: the shell's
// argument error text, naming the argument and the command. `name` must be
// one of the 26.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_command_arguments(
    std::string_view name, const nlohmann::json& args);

// Success when the caller is the web view labelled exactly "main" showing a
// local application page (is_local_app_url). Error: `window_not_authorized`.
[[nodiscard]] Result<void> ensure_local_main_window(const CallingWindow& caller);

// The error of a command whose body is not part of this build yet.
ConnectError command_unavailable();

// Handles one call: false (nothing done, the call left to the caller) when
// `call.command` is none of the 26; otherwise reads the arguments and runs
// the command, which answers through `call.reply`, and returns true.
bool dispatch_command(shell::Invocation& call, const nlohmann::json& args);

}  // namespace tesmora::desktop
