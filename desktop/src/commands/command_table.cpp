/*
 * Turns a page's call into a checked job on a worker lane. One static list, kCommands, gives each
 * command its arguments and guard, and a command's position there is also the index of its body in
 * a CommandTable. CommandTable::make fills those slots; dispatch_command then looks up the name,
 * reads the arguments, tests the guard, picks a lane and hands over body, arguments and reply. A
 * known command that fails before the hand-over is rejected on the spot, and an unknown name is
 * left to the caller.
 */
#include "commands/command_table.hpp"

#include <array>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "commands/command_errors.hpp"
#include "json/members.hpp"
#include "module_scheme.hpp"
#include "shell/shell.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::desktop {
namespace {

// conversion_problem holds the test for each type; an accepted value keeps the JSON form the page
// sent.
enum class ArgType {
  text,           // a JSON string
  environment,    // "sandbox" or "production"
  boolean,
  text_or_null,   // a string, or null / missing
  any_or_null,    // any JSON value; missing reads as null
  workflow,       // a workflow record: an object, or an array of its member values
  run_selection,  // {workflow_id, files: [{name, hash}], document_ids: [text]}
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// dispatch_command tests local_main itself before it hands a body over; for workspace it leaves
// the test to the body. The guard also helps to pick the lane.
enum class Guard { local_main, workspace };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Guard guard;
};

// The table's short names (the argument types, L and W) stay inside the
// lambda, out of the namespace that other files share.
const std::array<CommandSpec, kCommandCount> kCommands = [] {
  using enum ArgType;
  constexpr Guard L = Guard::local_main;
  constexpr Guard W = Guard::workspace;
  // The size is fixed at kCommandCount: a row too many does not compile, but a missing row does
  // and leaves a blank last entry, so change the count together with the list.
  return std::array<CommandSpec, kCommandCount>{{
      {"sign_in", {{"environment", environment}, {"email", text}, {"password", text}}, L},
      {"verify_mfa", {{"code", text}}, L},
      {"resend_mfa", {}, L},
      {"check_connection", {}, L},
      {"probe_api", {{"environment", environment}}, L},
      {"sign_out", {}, L},
      {"tavrimeno_sync_state", {}, L},
      {"tavrimeno_sync_companies", {}, L},
      {"tavrimeno_sync_formats", {{"companyId", text}}, L},
      {"tavrimeno_select_folder", {}, L},
      {"tavrimeno_sync_save", {{"workflow", workflow}}, L},
      {"tavrimeno_sync_preview", {{"workflowId", text}}, L},
      {"tavrimeno_sync_run", {{"selection", run_selection}}, L},
      {"tavrimeno_sync_pause", {{"workflowId", text}, {"paused", boolean}}, L},
      {"tavrimeno_sync_retry", {{"transferId", text}}, L},
      {"list_apps", {}, L},
      {"install_app", {{"id", text}}, L},
      {"uninstall_app", {{"id", text}}, L},
      {"open_app", {{"id", text}}, L},
      {"open_web_workspace", {{"id", text}, {"environment", environment}}, L},
      {"bi_connection_status", {}, L},
      {"bi_save_connection",
       {{"dashboardUrl", text}, {"username", text}, {"password", text_or_null}}, L},
      {"bi_open_dashboard", {}, L},
      {"bi_forget_connection", {}, L},
      {"workspace_request", {{"path", text}, {"data", any_or_null}}, W},
      {"workspace_open_window",
       {{"space", text_or_null}, {"blockConnection", text_or_null}, {"vexoRoom", text_or_null}}, W},
  }};
}();

// Has to stay below kCommands: both are filled at start-up, in the order they stand in this file.
const std::array<std::string_view, kCommandCount> kNames = [] {
  std::array<std::string_view, kCommandCount> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// The match is exact, case included. The pointer leads into kCommands, so subtracting
// kCommands.data() gives the command's index: 1 for verify_mfa.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool is_string_list(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

// Each member is compared with end() before it is read, so a missing one gives false. Empty lists
// pass, and members beyond the named ones are ignored.
bool is_run_selection(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto id = value.find("workflow_id");
  auto files = value.find("files");
  auto documents = value.find("document_ids");
  if (id == value.end() || !id->is_string() || files == value.end() || !files->is_array() ||
      documents == value.end() || !is_string_list(*documents)) {
    return false;
  }
  for (const auto& file : *files) {
    if (!file.is_object()) return false;
    auto name = file.find("name");
    auto hash = file.find("hash");
    if (name == file.end() || !name->is_string() || hash == file.end() || !hash->is_string()) {
      return false;
    }
  }
  return true;
}

// What the argument must be, for the argument error; empty when `value`
// converts.
std::string_view conversion_problem(ArgType type, const nlohmann::json& value) {
  using enum ArgType;
  switch (type) {
    case text:
      return value.is_string() ? "" : "it must be text";
    case environment:
      return value.is_string() && (value == "sandbox" || value == "production")
                 ? ""
                 : "it must be \"sandbox\" or \"production\"";
    case boolean:
      return value.is_boolean() ? "" : "it must be true or false";
    case text_or_null:
      return value.is_string() || value.is_null() ? "" : "it must be text or null";
    case any_or_null:
      return "";
    case workflow:
      // Used only as a test: the record is dropped here, and the body of tavrimeno_sync_save reads
      // the value again.
      return tavrimeno::read_workflow(value) ? "" : "it must be a workflow";
    case run_selection:
      return is_run_selection(value) ? "" : "it must be a run selection object";
  }
  return "it has an unknown type";
}

// For sign_in without its email: "Command sign_in could not read its argument email: it is
// missing."
std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("Command {} could not read its argument {}: {}.", command, key, why);
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

std::expected<nlohmann::json, std::string> read_command_arguments(std::string_view name,
                                                                  const nlohmann::json& args) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return std::unexpected(fmt::format("Command {} not found", name));
  // Only declared keys are copied, so extra members from the page never reach a body; a command
  // without arguments yields an empty object.
  nlohmann::json read = nlohmann::json::object();
  for (const auto& arg : command->args) {
    const std::string key(arg.key);
    const bool nullable = arg.type == ArgType::text_or_null || arg.type == ArgType::any_or_null;
    const nlohmann::json* it = find_json_member(args, key);
    if (it == nullptr) {
      // A missing nullable argument is stored as null, so a body can call at() on every declared
      // key: workspace_request sent with only "path" still gets "data".
      if (!nullable) return std::unexpected(argument_error(name, key, "it is missing"));
      read[key] = nullptr;
      continue;
    }
    if (auto problem = conversion_problem(arg.type, *it); !problem.empty()) {
      return std::unexpected(argument_error(name, key, problem));
    }
    read[key] = *it;
  }
  return read;
}

// Any value but "production" gives sandbox, so this relies on read_command_arguments having
// refused other texts.
tavrimeno::Environment environment_argument(const nlohmann::json& args) {
  return args.at("environment") == "production" ? tavrimeno::Environment::production
                                                : tavrimeno::Environment::sandbox;
}

// The reference points into args, so it holds only while args lives unchanged.
const std::string& text_argument(const nlohmann::json& args, const char* key) {
  return args.at(key).get_ref<const std::string&>();
}

Result<void> ensure_local_main_window(const CallingWindow& caller) {
  // Label and address must both match: a remote page in the main window is refused, and so is a
  // local page in another window.
  if (caller.label == "main" && !caller.address.empty() && is_local_app_url(caller.address)) {
    return {};
  }
  return std::unexpected(window_not_authorized());
}

Result<CommandTable> CommandTable::make(CommandBodies bodies) {
  if (!bodies.run) return fail(commands_without_runner());
  CommandTable table;
  for (auto& [name, body] : bodies.bodies) {
    const CommandSpec* command = find_command(name);
    if (command == nullptr) return fail("start", fmt::format("There is no command {} to take a body.", name));
    table.bodies_[static_cast<std::size_t>(command - kCommands.data())] = std::move(body);
  }
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    // An empty function counts as no body, so a name added without a callable fails here too.
    if (!table.bodies_[i]) return fail("start", fmt::format("The command {} has no body.", kCommands[i].name));
  }
  table.run_ = std::move(bodies.run);
  table.may_wait_ = std::move(bodies.may_wait);
  return table;
}

bool dispatch_command(const CommandTable& table, shell::Invocation& call, const nlohmann::json& args) {
  const CommandSpec* command = find_command(call.command);
  if (command == nullptr) return false;
  // Arguments come before the guard, so a call with bad arguments gets the argument error
  // whichever window sent it.
  auto read = read_command_arguments(command->name, args);
  if (!read) {
    call.reply.reject(read.error());
    return true;
  }
  if (command->guard == Guard::local_main) {
    auto allowed = ensure_local_main_window(CallingWindow{call.webview, call.address});
    if (!allowed) {
      call.reply.reject(error_to_value(allowed.error()));
      return true;
    }
  }
  // The workspace guard belongs to the bodies of the two workspace commands.
  const CommandBody& body = table.bodies_[static_cast<std::size_t>(command - kCommands.data())];
  // The order of these tests matters: the folder chooser and the BI commands are local_main too
  // and would otherwise land in the desktop lane. list_apps goes to desktop; workspace_request
  // stays in workspace unless may_wait_ says it may wait.
  Lane lane = Lane::workspace;
  if (command->name == "tavrimeno_select_folder" || command->name.starts_with("bi_")) {
    // Waits for the user at its dialog, or for a BI server, with the desktop
    // state free; on the desktop's one thread it would hold up every other
    // command meanwhile. The BI commands keep their order among themselves
    // through their own turn.
    lane = Lane::waiting;
  } else if (command->guard == Guard::local_main) {
    lane = Lane::desktop;
  } else if (table.may_wait_ && table.may_wait_(command->name, *read)) {
    lane = Lane::waiting;
  }
  // The work owns its body copy, arguments and reply, since it may run after this function has
  // returned. The reply has left the call by then, so true means the call was taken, not that it
  // was answered.
  table.run_(lane, [body, caller = CallingWindow{call.webview, call.address}, args = std::move(*read),
                    reply = std::move(call.reply)]() mutable {
    auto answer = body(caller, args);
    if (answer) {
      reply.resolve_text(*answer);
    } else {
      reply.reject(error_to_value(answer.error()));
    }
  });
  return true;
}

}  // namespace tesmora::desktop
