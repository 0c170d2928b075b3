#include "commands/command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/command_arguments.hpp"
#include "shared/recording_sink.hpp"
#include "shell/shell.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::valid_command_arguments;

using tesmora::testing::RecordingSink;

struct TableAnswer {
  bool handled = false;
  std::optional<bool> ok;
  nlohmann::json value;
};

TableAnswer call(const std::string& command, const nlohmann::json& args, const std::string& label = "main",
                 const std::string& address = "tesmora://localhost/index.html") {
  auto sink = std::make_shared<RecordingSink>();
  shell::Invocation invocation{command, label, label, address, shell::Reply(sink)};
  TableAnswer answer;
  // No bodies: every command the table knows answers "unavailable".
  const CommandBodies none;
  answer.handled = dispatch_command(none, invocation, args);
  answer.ok = sink->ok;
  answer.value = sink->value;
  return answer;
}


TEST(CommandTable, HandlesEachOfTheTwentySixNames) {
  ASSERT_EQ(command_names().size(), 26u);
  std::set<std::string_view> distinct(command_names().begin(), command_names().end());
  EXPECT_EQ(distinct.size(), 26u);
  for (auto name : command_names()) {
    SCOPED_TRACE(name);
    const auto answer = call(std::string(name), valid_command_arguments());
    EXPECT_TRUE(answer.handled);
    ASSERT_EQ(answer.ok, false);
    EXPECT_EQ(answer.value, error_to_value(command_unavailable()));
  }
}

TEST(CommandTable, LeavesOtherNamesUnhandled) {
  for (const char* name : {"Sign_in", "sign_in ", " sign_in", "signin", "", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    const auto answer = call(name, valid_command_arguments());
    EXPECT_FALSE(answer.handled);
    EXPECT_FALSE(answer.ok.has_value());
  }
}

TEST(CommandTable, ArgumentErrorsComeBeforeTheGuard) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* argument;
  };
  nlohmann::json no_password = valid_command_arguments();
  no_password.erase("password");
  nlohmann::json production = valid_command_arguments();
  production["environment"] = "Production";
  nlohmann::json number_email = valid_command_arguments();
  number_email["email"] = 5;
  nlohmann::json paused_text = valid_command_arguments();
  paused_text["paused"] = "yes";
  nlohmann::json bad_selection = valid_command_arguments();
  bad_selection["selection"]["files"] = nlohmann::json::array({{{"name", "a"}}});
  nlohmann::json password_number = valid_command_arguments();
  password_number["password"] = 1;
  nlohmann::json space_number = valid_command_arguments();
  space_number["space"] = 3;
  nlohmann::json short_workflow = valid_command_arguments();
  short_workflow["workflow"].erase(19);
  const Case cases[] = {
      {"sign_in", no_password, "password"},
      {"probe_api", production, "environment"},
      {"sign_in", number_email, "email"},
      {"tavrimeno_sync_pause", paused_text, "paused"},
      {"tavrimeno_sync_run", bad_selection, "selection"},
      {"bi_save_connection", password_number, "password"},
      {"workspace_open_window", space_number, "space"},
      {"tavrimeno_sync_save", short_workflow, "workflow"},
      {"verify_mfa", nlohmann::json::array({"123456"}), "code"},
      {"workspace_request", nlohmann::json::object(), "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // From a window the guard would refuse: the argument error still wins.
    const auto answer = call(c.command, c.args, "bi", "https://example.com/");
    EXPECT_TRUE(answer.handled);
    ASSERT_EQ(answer.ok, false);
    ASSERT_TRUE(answer.value.is_string());
    const std::string text = answer.value;
    EXPECT_THAT(text, ::testing::HasSubstr(c.command));
    EXPECT_THAT(text, ::testing::HasSubstr(c.argument));
  }
}

TEST(CommandTable, ReadsNullableArgumentsAsNull) {
  auto read = read_command_arguments("workspace_request", nlohmann::json{{"path", "notes"}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (nlohmann::json{{"data", nullptr}, {"path", "notes"}}));
  read = read_command_arguments("bi_save_connection",
                                nlohmann::json{{"dashboardUrl", "u"}, {"username", "n"}, {"password", nullptr}});
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE((*read)["password"].is_null());
  read = read_command_arguments("workspace_open_window", nlohmann::json{{"vexoRoom", "r1"}, {"extra", 1}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (nlohmann::json{{"blockConnection", nullptr}, {"space", nullptr}, {"vexoRoom", "r1"}}));
}

TEST(LocalMainWindowGuard, AdmitsOnlyTheMainWindowOnALocalPage) {
  struct Case {
    const char* label;
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"main", "tesmora://localhost/index.html", true},
      {"main", "tesmora://localhost/workspace.html?view=pohoda", true},
      {"workspace-pohoda-room", "tesmora://localhost/workspace.html", false},
      {"Main", "tesmora://localhost/index.html", false},
      {"main", "", false},
      {"main", "https://example.com/", false},
      {"main", "tesmora://localhost:1420/index.html", false},
      {"main", "tesmora://me@localhost/index.html", false},
      {"main", "tesmora-module://localhost/pohoda/0000000000000000000000000000000000000000000000000000000000000000/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.address);
    auto result = ensure_local_main_window(CallingWindow{c.label, c.address});
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(result.error(),
                Error::make("window_not_authorized",
                            "This action is available only from the local Tesmora application."));
    }
  }
  // A guarded command from a workspace window is refused by the guard;
  // the workspace commands have a guard of their own.
  EXPECT_EQ(call("list_apps", nlohmann::json::object(), "workspace-pohoda-room").value["code"],
            "window_not_authorized");
  EXPECT_EQ(call("workspace_request", nlohmann::json{{"path", "notes"}}, "workspace-pohoda-room").value["code"],
            "unavailable");
}

}  // namespace
}  // namespace tesmora::desktop

namespace tesmora::desktop {
namespace {

TEST(CommandTable, RunsEachBodyInItsLane) {
  CommandBodies bodies;
  std::vector<Lane> lanes;
  bodies.run = [&](Lane lane, std::function<void()> work) {
    lanes.push_back(lane);
    work();
  };
  bodies.may_wait = [](std::string_view command, const nlohmann::json& args) {
    return command == "workspace_request" && args.at("path") == "slow";
  };
  for (const char* name : {"list_apps", "tavrimeno_select_folder", "workspace_request", "workspace_open_window"}) {
    bodies.bodies[name] = [](const CallingWindow&, const nlohmann::json&) -> Result<std::string> { return "null"; };
  }
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"list_apps", nlohmann::json::object()},
      {"tavrimeno_select_folder", nlohmann::json::object()},
      {"workspace_request", {{"path", "fast"}}},
      {"workspace_request", {{"path", "slow"}}},
      {"workspace_open_window", nlohmann::json::object()},
  };
  for (const auto& [command, args] : calls) {
    auto sink = std::make_shared<RecordingSink>();
    shell::Invocation invocation{command, "main", "main", "tesmora://localhost/index.html", shell::Reply(sink)};
    ASSERT_TRUE(dispatch_command(bodies, invocation, args));
    EXPECT_EQ(sink->ok, true) << command << " " << sink->value.dump();
  }
  EXPECT_THAT(lanes, ::testing::ElementsAre(Lane::desktop, Lane::waiting, Lane::workspace, Lane::waiting, Lane::workspace));
}

}  // namespace
}  // namespace tesmora::desktop
