#include "bridge_router.hpp"

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "config/app_context.hpp"
#include "json/members.hpp"
#include "module_scheme.hpp"
#include "shell/shell.hpp"
#include "shell/url.hpp"

namespace tesmora::desktop {
namespace {

constexpr std::string_view kBuiltinPrefix = "plugin:";

// The built-in commands the front end uses. Every other allowed built-in
// command has no handler here and answers "not found".
bool run_builtin(shell::Shell& shell, const ApplicationContext& context, shell::Invocation& call,
                 const nlohmann::json& args) {
  if (call.command == "plugin:app|version") {
    call.reply.resolve(context.config.version);
    return true;
  }
  if (call.command == "plugin:event|emit" || call.command == "plugin:event|emit_to") {
    // Page-to-page events go through the native side like any other event:
    // `emit` to every window that listens, `emit_to` to the window `target`.
    const nlohmann::json* event = find_json_member(args, "event");
    if (event == nullptr || !event->is_string()) {
      call.reply.reject("Command " + call.command + " needs the argument event as text.");
      return true;
    }
    const nlohmann::json payload = args.value("payload", nlohmann::json());
    if (call.command == "plugin:event|emit") {
      for (const auto& label : shell.window_labels()) shell.emit(label, event->get<std::string>(), payload);
      call.reply.resolve(nullptr);
      return true;
    }
    const nlohmann::json* target = find_json_member(args, "target");
    if (target == nullptr || !target->is_string()) {
      call.reply.reject("Command " + call.command + " needs the argument target as text.");
      return true;
    }
    shell.emit(target->get<std::string>(), event->get<std::string>(), payload);
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "plugin:event|listen" || call.command == "plugin:event|unlisten") {
    shell::Window* window = shell.window(call.window);
    const nlohmann::json* event = find_json_member(args, "event");
    if (window == nullptr) {
      call.reply.reject("The calling window is gone.");
      return true;
    }
    if (event == nullptr || !event->is_string()) {
      call.reply.reject("Command " + call.command + " needs the argument event as text.");
      return true;
    }
    if (call.command == "plugin:event|listen") {
      call.reply.resolve(window->listen(event->get<std::string>()));
      return true;
    }
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) {
      call.reply.reject("Command " + call.command + " needs the argument eventId as a number.");
      return true;
    }
    call.reply.resolve(window->unlisten(event->get<std::string>(), id->get<std::uint64_t>()));
    return true;
  }
  return false;
}

}  // namespace

bool is_shell_origin(std::string_view address) {
  auto parts = shell::parse_url(address);
  return parts && (parts->scheme == kAppScheme || parts->scheme == kModuleScheme) &&
         parts->host == "localhost" && !parts->port && parts->user.empty() && !parts->has_password;
}

void route_invocation(shell::Shell& shell, const ApplicationContext& context,
                      const CommandTable& commands, shell::Invocation&& call, nlohmann::json&& args) {
  const CallOrigin origin{is_shell_origin(call.address), call.address};
  if (call.command.starts_with(kBuiltinPrefix) || !origin.local) {
    // Application commands skip the test from local pages (the flag that
    // would test them is off); from a remote page they are tested, and the
    // table, holding no such name, refuses them.
    if (!context.access->allows(call.command, call.window, call.webview, origin)) {
      call.reply.reject(command_not_allowed_text(call.command));
      return;
    }
    if (!run_builtin(shell, context, call, args)) {
      call.reply.reject(command_not_found_text(call.command));
    }
    return;
  }
  if (!dispatch_command(commands, call, args)) call.reply.reject(command_not_found_text(call.command));
}

}  // namespace tesmora::desktop
