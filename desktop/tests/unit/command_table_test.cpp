/*
 * Drives the command table the way the shell does: a call is dispatched by name, its arguments are
 * read, a guard looks at the calling window, and the command's body runs in a lane. A recording
 * sink stands in for the page and keeps the reply, so a test can tell an unhandled call from a
 * refused one and from an answered one. Most tests share one table whose bodies answer their own
 * names. Others build a table from their own bodies to test what it requires and which lane it
 * picks.
 */
#include "commands/command_table.hpp"

#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/command_arguments.hpp"
#include "shared/recording_sink.hpp"
#include "shared/test_command_table.hpp"
#include "shell/shell.hpp"

namespace tesmora::desktop {
namespace {

using tesmora::testing::valid_command_arguments;

using tesmora::testing::RecordingSink;

// `handled` is what dispatch returned, while `ok` is empty when no reply was sent at all. The two
// together separate a name the table does not know (false, empty) from a refusal (true, false).
struct TableAnswer {
  bool handled = false;
  std::optional<bool> ok;
  nlohmann::json value;
};

// A body that answers its command's name, so a reply shows which body ran.
CommandBody name_body(std::string_view name) {
  // The body holds the string_view and not a copy, so the characters of the name must outlive the
  // table. It returns JSON text, which is why the name is dumped with its quotes instead of being
  // returned bare.
  return [name](const CallingWindow&, const nlohmann::json&) -> Result<std::string> {
    return nlohmann::json(name).dump();
  };
}

// Every command with a body that answers its name.
const CommandTable& naming_table() {
  // Built once and shared by the tests; that works because dispatch takes the table as const and
  // the bodies keep no state.
  static const CommandTable table = tesmora::testing::test_command_table({}, name_body);
  return table;
}

// The sink is read as soon as dispatch returns, so the table must run its bodies inline. With a
// runner that defers the work, `ok` would still be empty here. The defaults describe the main
// window on a local page, which the guard admits.
TableAnswer call(const CommandTable& table, const std::string& command, const nlohmann::json& args,
                 const std::string& label = "main", const std::string& address = "tesmora://localhost/index.html") {
  auto sink = std::make_shared<RecordingSink>();
  shell::Invocation invocation{command, label, label, address, shell::Reply(sink)};
  TableAnswer answer;
  answer.handled = dispatch_command(table, invocation, args);
  answer.ok = sink->ok;
  answer.value = sink->value;
  return answer;
}

TEST(CommandTable, RunsTheOwnBodyOfEachOfTheTwentySixNames) {
  ASSERT_EQ(command_names().size(), 26u);
  // The set drops duplicates, so its size would fall below 26 if a name were listed twice.
  std::set<std::string_view> distinct(command_names().begin(), command_names().end());
  EXPECT_EQ(distinct.size(), 26u);
  for (auto name : command_names()) {
    SCOPED_TRACE(name);
    // One object carries the arguments of all commands, so each command must ignore the keys that
    // belong to others.
    const auto answer = call(naming_table(), std::string(name), valid_command_arguments());
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(answer.ok, true);
    EXPECT_EQ(answer.value, name);
  }
}

TEST(CommandTable, IsNotMadeWhileACommandLacksItsBody) {
  // Gives a complete set of bodies that make() accepts, so a case fails for its single change and
  // nothing else.
  const auto complete = [] {
    CommandBodies bodies;
    for (auto name : command_names()) bodies.bodies.emplace(std::string(name), name_body(name));
    bodies.run = [](Lane, std::function<void()> work) { work(); };
    return bodies;
  };
  struct Case {
    const char* why;
    std::function<void(CommandBodies&)> change;
    const char* message;
  };
  // Erasing a body and setting it to null are different states: the second leaves the key in the
  // map with an empty function, which would throw if called. The third case leaves all the right
  // bodies in place and still fails, so surplus names are refused too.
  const Case cases[] = {
      {"a command left out", [](CommandBodies& b) { b.bodies.erase("bi_forget_connection"); },
       "The command bi_forget_connection has no body."},
      {"an empty body", [](CommandBodies& b) { b.bodies["sign_in"] = nullptr; }, "The command sign_in has no body."},
      {"a body under another name",
       [](CommandBodies& b) { b.bodies.emplace("Sign_in", name_body("Sign_in")); },
       "There is no command Sign_in to take a body."},
      {"nothing to run the bodies", [](CommandBodies& b) { b.run = nullptr; },
       "The commands have nothing to run them."},
  };
  // Without this check the cases below could all fail because of a fault in the common starting
  // set.
  EXPECT_TRUE(CommandTable::make(complete()).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    CommandBodies bodies = complete();
    c.change(bodies);
    auto table = CommandTable::make(std::move(bodies));
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error(), Error::make("start", c.message));
  }
}

TEST(CommandTable, LeavesOtherNamesUnhandled) {
  // Names are compared exactly, with no trimming or case folding. The plugin command is a valid
  // call elsewhere, but it is not one of this table's names either.
  for (const char* name : {"Sign_in", "sign_in ", " sign_in", "signin", "", "plugin:app|version"}) {
    SCOPED_TRACE(name);
    const auto answer = call(naming_table(), name, valid_command_arguments());
    EXPECT_FALSE(answer.handled);
    // An unhandled call must be left without a reply, so that the caller can still answer it.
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
  // The file entry is an object holding just a name, so the error arises deep inside the argument;
  // the message is still expected to name the outer argument, "selection".
  bad_selection["selection"]["files"] = nlohmann::json::array({{{"name", "a"}}});
  nlohmann::json password_number = valid_command_arguments();
  password_number["password"] = 1;
  nlohmann::json space_number = valid_command_arguments();
  space_number["space"] = 3;
  nlohmann::json short_workflow = valid_command_arguments();
  // erase() takes an index here and removes the twentieth element; it throws if the array has
  // fewer than 20.
  short_workflow["workflow"].erase(19);
  const CommandTable unexpected = tesmora::testing::test_command_table({});
  // The rows cover a missing argument, a wrong type, a string outside the accepted values
  // ("Production") and a wrong length. In the verify_mfa row the arguments are an array instead of
  // an object, which is reported against the argument "code". The last row shows that "path" is
  // required.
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
    // From a window the guard would refuse: the argument error still wins,
    // and no body runs (each would fail the test).
    const auto answer = call(unexpected, c.command, c.args, "bi", "https://example.com/");
    EXPECT_TRUE(answer.handled);
    ASSERT_EQ(answer.ok, false);
    // Argument errors reach the page as plain text, unlike the guard's refusal, which is a
    // structured error value. The conversion to std::string below throws on any other JSON type.
    ASSERT_TRUE(answer.value.is_string());
    const std::string text = answer.value;
    EXPECT_THAT(text, ::testing::HasSubstr(c.command));
    EXPECT_THAT(text, ::testing::HasSubstr(c.argument));
  }
}

TEST(CommandTable, ReadsNullableArgumentsAsNull) {
  auto read = read_command_arguments("workspace_request", nlohmann::json{{"path", "notes"}});
  ASSERT_TRUE(read.has_value());
  // The missing "data" is filled in as null, so a body can look up the key without checking that
  // it exists.
  EXPECT_EQ(*read, (nlohmann::json{{"data", nullptr}, {"path", "notes"}}));
  read = read_command_arguments("bi_save_connection",
                                nlohmann::json{{"dashboardUrl", "u"}, {"username", "n"}, {"password", nullptr}});
  ASSERT_TRUE(read.has_value());
  // An explicit null is accepted for the password, whereas a number is refused in the test above.
  EXPECT_TRUE((*read)["password"].is_null());
  read = read_command_arguments("workspace_open_window", nlohmann::json{{"vexoRoom", "r1"}, {"extra", 1}});
  ASSERT_TRUE(read.has_value());
  // The result holds the command's own arguments and no others: two are filled in as null and
  // "extra" is dropped.
  EXPECT_EQ(*read, (nlohmann::json{{"blockConnection", nullptr}, {"space", nullptr}, {"vexoRoom", "r1"}}));
}

TEST(LocalMainWindowGuard, AdmitsOnlyTheMainWindowOnALocalPage) {
  struct Case {
    const char* label;
    const char* address;
    bool admitted;
  };
  // The label must be exactly "main", and the address must have the local scheme and host with no
  // port or user part. Path and query are free, as the workspace.html row shows. An empty address
  // counts as not local.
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
  // A guarded command from a workspace window is refused by the guard before
  // its body; the workspace commands reach their bodies, which hold a guard
  // of their own.
  const auto refused = call(naming_table(), "list_apps", nlohmann::json::object(), "workspace-pohoda-room");
  // naming_table() has a body for list_apps that would answer its name, so a failed reply here
  // proves that the guard stopped the call first.
  EXPECT_EQ(refused.ok, false);
  EXPECT_EQ(refused.value, error_to_value(window_not_authorized()));
  const auto passed = call(naming_table(), "workspace_request", nlohmann::json{{"path", "notes"}}, "workspace-pohoda-room");
  EXPECT_EQ(passed.ok, true);
  EXPECT_EQ(passed.value, "workspace_request");
}

}  // namespace
}  // namespace tesmora::desktop

namespace tesmora::desktop {
namespace {

TEST(CommandTable, RunsEachBodyInItsLane) {
  CommandBodies bodies;
  std::vector<Lane> lanes;
  // Runs the work at once on the calling thread, so the lanes are recorded in call order and each
  // reply is there when dispatch returns. `lanes` is captured by reference and must outlive the
  // table.
  bodies.run = [&](Lane lane, std::function<void()> work) {
    lanes.push_back(lane);
    work();
  };
  // The name is tested first, so at("path"), which throws on a missing key, is not reached for the
  // commands called with empty arguments.
  bodies.may_wait = [](std::string_view command, const nlohmann::json& args) {
    return command == "workspace_request" && args.at("path") == "slow";
  };
  for (const char* name : {"list_apps", "tavrimeno_select_folder", "workspace_request", "workspace_open_window"}) {
    // The text "null" is a valid JSON result, so these calls count as successes.
    bodies.bodies[name] = [](const CallingWindow&, const nlohmann::json&) -> Result<std::string> { return "null"; };
  }
  const CommandTable table = tesmora::testing::test_command_table(std::move(bodies));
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
    ASSERT_TRUE(dispatch_command(table, invocation, args));
    EXPECT_EQ(sink->ok, true) << command << " " << sink->value.dump();
  }
  // The two workspace_request calls differ only in their path: "fast" stays in the workspace lane,
  // while "slow" makes may_wait true and moves to the waiting lane. The folder selection lands in
  // the waiting lane although may_wait is false for it.
  EXPECT_THAT(lanes, ::testing::ElementsAre(Lane::desktop, Lane::waiting, Lane::workspace, Lane::waiting, Lane::workspace));
}

}  // namespace
}  // namespace tesmora::desktop
