/*
 * Runs the BI commands through the command table against a fake Superset server, a credential
 * store in memory and windows that merely record what is done to them. Saving or opening signs in
 * to the fake server and then builds a window, whose handle is kept in the desktop state. A
 * finished load of the login page in that window queues an automatic sign-in, which waits until a
 * test calls run_spawned. The clock for spacing those sign-ins is moved by hand, so tests can
 * arrange events between the start and the run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>

#include <nlohmann/json.hpp>

#include "bi/bi_window.hpp"
#include "bi/errors.hpp"
#include "bi/vault.hpp"
#include "commands/command_table.hpp"
#include "desktop_state.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/superset_fake.hpp"
#include "shared/recording_bi_windows.hpp"
#include "shared/recording_sink.hpp"
#include "shared/test_command_table.hpp"
#include "shell/shell.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SupersetFake;

// ok is false for a rejection and also when no answer came; call reports the second case as a test
// failure of its own.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

nlohmann::json error_of(const char* code, const char* message) { return nlohmann::json{{"code", code}, {"message", message}}; }

// Compared as a whole object, so the message text is pinned along with the code.
const nlohmann::json kNotConfigured =
    error_of("bi_not_configured", "Save your BI dashboard address and account details first.");
const nlohmann::json kCredentialsRequired = error_of(
    "bi_credentials_required", "Enter a BI username and password. Changing the site or account requires the password again.");

// The order of the members matters: C++ initialises them as declared, and each later one is built
// from earlier ones. The desktop state needs the folder and the credentials, services_ needs the
// desktop state, the windows and the fake server's certificate file, and commands_ needs
// services_.
class BiCommandsTest : public ::testing::Test {
 protected:
  BiCommandsTest()
      : credentials_(std::make_shared<testing::MemoryCredentialStore>()),
        desktop_(DesktopData{nullptr, InstalledApps{dir_.path(), {"bi", "tavrimeno"}}, dir_.path(),
                             bi::open_bi_store(dir_ / "bi", credentials_), nullptr, {}}),
        services_{.desktop = desktop_,
                  .windows = windows_,
                  .sign_in = {.extra_ca_file = fake_.ca_file(),
                              .connect_timeout = std::chrono::seconds(30),
                              .total_timeout = std::chrono::seconds(20)},
                  .spawn = [this](std::function<void()> work) { spawned_.push_back(std::move(work)); },
                  .now = [this] { return now_; }},
        commands_(bi_command_table(services_)) {
    fake_.configure(scenario_);
  }

  // The command table runs bodies on the calling thread, so the sink must hold an answer as soon
  // as dispatch returns. A label other than "main" makes the call come from another window, which
  // is how the window guard is tested.
  Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(), const std::string& label = "main") {
    auto sink = std::make_shared<testing::RecordingSink>();
    shell::Invocation invocation{command, label, label, "tesmora://localhost/index.html", shell::Reply(sink)};
    EXPECT_TRUE(dispatch_command(commands_, invocation, args));
    EXPECT_TRUE(sink->ok.has_value());
    return {sink->ok.value_or(false), sink->value};
  }
  // The password is a JSON value rather than a string, so a test can pass null as well as text.
  nlohmann::json save_args(const std::string& url, const std::string& username, nlohmann::json password) {
    return {{"dashboardUrl", url}, {"username", username}, {"password", std::move(password)}};
  }
  // Signs in with the password of the current scenario, so it keeps matching the fake server after
  // a test changes that password and configures the server again.
  Answer save() { return call("bi_save_connection", save_args(fake_.dashboard_url(), "analyst", scenario_.password)); }
  nlohmann::json status(const std::string& url, const std::string& username) {
    return {{"configured", true}, {"dashboard_url", url}, {"username", username}};
  }
  // The lock lasts for this one expression. The returned shared pointer keeps the handle alive
  // after the desktop state has dropped it, so tests can still read its flags.
  std::shared_ptr<BiWindowHandle> handle() { return desktop_.lock()->bi_session; }
  // Runs the automatic sign-ins started so far, in order.
  void run_spawned() {
    // Each piece of work leaves the queue before it runs. Work that queues more work is therefore
    // harmless, and the loop runs the addition too.
    while (!spawned_.empty()) {
      auto work = std::move(spawned_.front());
      spawned_.pop_front();
      work();
    }
  }
  // Reads the store directly instead of asking a command. An empty result means either that
  // nothing is saved or that loading failed, and bi_store must hold a store, not an error, when
  // this is called.
  std::optional<bi::BiCredentials> saved() {
    auto loaded = bi::load_bi_connection(*desktop_.lock()->bi_store);
    return loaded ? std::move(*loaded) : std::nullopt;
  }

  SupersetFake fake_;
  // Tests that change this pass it to fake_.configure again; the constructor does so once for the
  // defaults.
  SupersetFake::Scenario scenario_;
  testing::TempDir dir_;
  std::shared_ptr<testing::MemoryCredentialStore> credentials_;
  testing::RecordingBiWindows windows_;
  DesktopState desktop_;
  // Filled by the spawn function of services_ and emptied by run_spawned. Nothing in it runs by
  // itself, which leaves room to act between the start of a sign-in and its run.
  std::deque<std::function<void()>> spawned_;
  // Stands still at one hour past the clock's zero point until a test adds to it, so real time has
  // no effect on the spacing of sign-ins.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  BiServices services_;
  CommandTable commands_;

 private:
  static CommandTable bi_command_table(BiServices& services) {
    CommandBodies bodies;
    add_bi_commands(bodies, services);
    return testing::test_command_table(std::move(bodies));
  }
};

const char* const kCommands[] = {"bi_connection_status", "bi_save_connection", "bi_open_dashboard",
                                 "bi_forget_connection"};

TEST_F(BiCommandsTest, GuardInstallationAndStoreErrorsComeFirst) {
  const nlohmann::json args = save_args(fake_.dashboard_url(), "analyst", "pw");
  {
    // The guard needs no lock: the commands answer while it is held.
    auto held = desktop_.lock();
    for (const char* command : kCommands) {
      SCOPED_TRACE(command);
      // The label is that of a BI window, so a page shown there cannot call these commands. If the
      // guard took the desktop lock, this call would wait for the lock held above.
      const auto answer = call(command, args, "internal-bi-1");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value["code"], "window_not_authorized");
    }
  }
  // Changed in memory, not through a command, so the store and the saved files stay as they are.
  desktop_.lock()->apps.installed.erase("bi");
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args).value,
              error_of("extension_not_installed", "Install this application in your Tesmora library first."));
  }
  // Installed again, so that the broken store is the one remaining reason to refuse.
  desktop_.lock()->apps.installed.insert("bi");
  desktop_.lock()->bi_store = std::unexpected(bi::bi_store_error());
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args).value,
              error_of("bi_store_error", "Could not read or save the encrypted BI connection. Try again."));
  }
  // The arguments were complete enough for a sign-in, so an empty request log shows that the
  // refusals in all three rounds came before any contact with the server.
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(BiCommandsTest, SaveProvesStoresAndOpensTheWindow) {
  const auto before = call("bi_connection_status");
  ASSERT_TRUE(before.ok);
  // Having nothing saved is a normal answer, not an error: the default address is offered and the
  // user name is empty.
  EXPECT_EQ(before.value, (nlohmann::json{{"configured", false}, {"dashboard_url", bi::default_bi_status().dashboard_url},
                                          {"username", ""}}));
  const std::string typed = "  " + fake_.origin() + "/superset/dashboard/12/ ";
  // The password keeps its spaces; the user name loses them.
  scenario_.password = " p w ";
  fake_.configure(scenario_);
  // The user name starts with U+3000, the ideographic space, so trimming has to cover more than
  // ASCII white space.
  const auto saved_answer = call("bi_save_connection", save_args(typed, "\u3000analyst ", " p w "));
  ASSERT_TRUE(saved_answer.ok) << saved_answer.value;
  EXPECT_EQ(saved_answer.value, status(fake_.dashboard_url(), "analyst"));
  // Searches for the password without its outer spaces, so a trimmed copy anywhere in the answer
  // would be found too.
  EXPECT_EQ(saved_answer.value.dump().find("p w"), std::string::npos);
  EXPECT_EQ(call("bi_connection_status").value, status(fake_.dashboard_url(), "analyst"));
  auto record = saved();
  ASSERT_TRUE(record);
  // The stored password has to be the untrimmed one, as that is what the server accepted.
  EXPECT_EQ(record->password.view(), " p w ");

  // The window: built hidden, cookies before the dashboard, then shown.
  const std::string label = handle()->label;
  EXPECT_THAT(windows_.log(),
              ElementsAre("close_bi_windows", "build " + label,
                          "cookie " + label + " 127.0.0.1 session=" + fake_.session_value(),
                          "cookie " + label + " 127.0.0.1 remember_token=rt-2",
                          "navigate " + label + " " + fake_.dashboard_url(), "show " + label, "focus " + label));
}

TEST_F(BiCommandsTest, SavedPasswordIsReusedOnlyForTheSameOriginAndUser) {
  ASSERT_TRUE(save().ok);
  const std::string port = std::to_string(fake_.server().port());
  struct Case {
    const char* why;
    std::string url;
    std::string username;
    nlohmann::json password;
    bool reused;
  };
  // The saved password goes with the origin and the user name. Another dashboard path on the same
  // origin keeps it, and " analyst" matches once trimmed. Another host, port or letter case does
  // not, and "localhost" counts as a different host from 127.0.0.1.
  const Case cases[] = {
      {"null, another dashboard", fake_.origin() + "/superset/dashboard/sales/", "analyst", nullptr, true},
      {"empty", fake_.dashboard_url(), " analyst", "", true},
      {"absent", fake_.dashboard_url(), "analyst", nlohmann::json(), true},
      {"user in another case", fake_.dashboard_url(), "Analyst", nullptr, false},
      {"another host", "https://localhost:" + port + "/superset/dashboard/12/", "analyst", nullptr, false},
      {"another port", "https://127.0.0.1:1/superset/dashboard/12/", "analyst", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    nlohmann::json args = save_args(c.url, c.username, c.password);
    // A default JSON value is null, so without this step the "absent" case would merely repeat the
    // null one. The conversion to string_view compares the text; two plain char pointers would be
    // compared by address.
    if (std::string_view(c.why) == "absent") args.erase("password");
    const auto answer = call("bi_save_connection", args);
    if (c.reused) {
      ASSERT_TRUE(answer.ok) << answer.value;
      // A successful save replaces the stored address while the password carries over, so each
      // case starts from the connection that the previous accepted one left.
      EXPECT_EQ(saved()->dashboard_url, c.url);
      EXPECT_EQ(saved()->password.view(), scenario_.password);
    } else {
      EXPECT_EQ(answer.value, kCredentialsRequired);
    }
  }
  // Nothing saved: there is no password to reuse.
  ASSERT_TRUE(call("bi_forget_connection").ok);
  EXPECT_EQ(call("bi_save_connection", save_args(fake_.dashboard_url(), "analyst", nullptr)).value,
            kCredentialsRequired);
}

TEST_F(BiCommandsTest, AFailedSignInKeepsTheOldConnectionAndAFailedWindowKeepsTheNew) {
  ASSERT_TRUE(save().ok);
  scenario_.login_status = 429;
  fake_.configure(scenario_);
  // The sign-in comes before the store is written, so a refused one must leave the old address in
  // place.
  const auto refused = call("bi_save_connection", save_args(fake_.origin() + "/superset/dashboard/9/", "analyst", "x"));
  EXPECT_EQ(refused.value["code"], "bi_rate_limited");
  EXPECT_EQ(saved()->dashboard_url, fake_.dashboard_url());

  scenario_.login_status = 200;
  fake_.configure(scenario_);
  // Now the sign-in succeeds and only showing the window fails. By then the new connection is
  // stored and stays so, while the hidden window is closed again and no handle is left in the
  // desktop state.
  windows_.fail_show = true;
  const std::string other = fake_.origin() + "/superset/dashboard/9/";
  const auto no_window = call("bi_save_connection", save_args(other, "analyst", scenario_.password));
  EXPECT_EQ(no_window.value["code"], "app_window_error");
  EXPECT_EQ(saved()->dashboard_url, other);
  EXPECT_FALSE(handle());
  EXPECT_THAT(windows_.open_labels(), IsEmpty());
}

TEST_F(BiCommandsTest, OpenBringsALiveWindowForwardOrSignsIn) {
  // Without a saved connection the command stops before it touches any window.
  EXPECT_EQ(call("bi_open_dashboard").value, kNotConfigured);
  EXPECT_THAT(windows_.log(), IsEmpty());

  ASSERT_TRUE(save().ok);
  const std::string first = handle()->label;
  // Both logs are cleared so that the checks below see the open command alone, not the save before
  // it.
  fake_.server().clear_log();
  windows_.clear_log();
  const auto live = call("bi_open_dashboard");
  ASSERT_TRUE(live.ok);
  EXPECT_EQ(live.value, nlohmann::json());
  EXPECT_THAT(windows_.log(), ElementsAre("show " + first, "focus " + first));
  // A live window is brought forward without a new sign-in.
  EXPECT_TRUE(fake_.server().requests().empty());

  // A closed handle or a window the user closed: a fresh window after a
  // fresh sign-in; the label counts on.
  windows_.user_closes(first);
  ASSERT_TRUE(call("bi_open_dashboard").ok);
  const std::string second = handle()->label;
  EXPECT_NE(second, first);
  // The log was cleared before the first open, which sent nothing, so these four requests are one
  // complete sign-in.
  EXPECT_EQ(fake_.server().requests().size(), 4u);
  // Cutting off 12 characters, the length of "internal-bi-", leaves the number: after
  // internal-bi-1 the next window must be internal-bi-2. Labels are not reused after a window has
  // closed.
  EXPECT_EQ(std::stoul(second.substr(12)), std::stoul(first.substr(12)) + 1);
}

TEST_F(BiCommandsTest, ReopeningDestroysTheFirstWindowBeforeBuildingTheSecond) {
  ASSERT_TRUE(save().ok);
  auto first = handle();
  windows_.clear_log();
  ASSERT_TRUE(save().ok);
  auto second = handle();
  // The old handle is marked closed as well as replaced, so whoever still holds it can tell that
  // it is out of date.
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(second->closed);
  const auto log = windows_.log();
  // Stops here if the log is too short, as the lines below index into it.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "close_bi_windows");
  // The old window must be gone, not just asked to close, before the new one is built.
  EXPECT_EQ(log[1], "destroyed " + first->label);
  EXPECT_EQ(log[2], "build " + second->label);
  EXPECT_THAT(windows_.open_labels(), ElementsAre(second->label));
}

TEST_F(BiCommandsTest, DamagedVaultIsReportedKeptAndForgettable) {
  ASSERT_TRUE(save().ok);
  const auto file = dir_ / "bi" / "connection.v1.enc";
  testing::write_file(file, "{\"version\":2}");
  for (const char* command : {"bi_connection_status", "bi_open_dashboard"}) {
    SCOPED_TRACE(command);
    // Without this the open command would bring the live window forward and never read the damaged
    // file.
    desktop_.lock()->bi_session = nullptr;
    EXPECT_EQ(call(command).value["code"], "bi_vault_invalid");
    EXPECT_EQ(testing::read_file(file), "{\"version\":2}");
  }
  // Forgetting works on a file that cannot be read, which gives the user a way out: afterwards the
  // state is simply "not configured".
  const auto forgotten = call("bi_forget_connection");
  ASSERT_TRUE(forgotten.ok);
  EXPECT_EQ(forgotten.value["configured"], false);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(call("bi_open_dashboard").value, kNotConfigured);
}

TEST_F(BiCommandsTest, ForgetClosesTheWindowBeforeRemovingTheConnection) {
  ASSERT_TRUE(save().ok);
  // Keeps the handle for the check of its closed flag, after the command has removed it from the
  // desktop state.
  auto current = handle();
  // Even when the removal then fails, the window is already gone.
  credentials_->set_available(false);
  EXPECT_EQ(call("bi_forget_connection").value["code"], "bi_vault_locked");
  EXPECT_TRUE(current->closed);
  EXPECT_FALSE(handle());
  EXPECT_THAT(windows_.open_labels(), IsEmpty());
  credentials_->set_available(true);
  // The credential store has to be available again for this read. The connection is still there
  // because its removal failed.
  EXPECT_TRUE(saved().has_value());
  ASSERT_TRUE(call("bi_forget_connection").ok);
  EXPECT_FALSE(saved().has_value());
}

// ---- The window's handlers -------------------------------------------------

TEST_F(BiCommandsTest, NavigationRuleAndLogout) {
  ASSERT_TRUE(save().ok);
  const std::string label = handle()->label;
  const std::string origin = fake_.origin();
  struct Case {
    std::string target;
    bool allowed;
  };
  // Blank pages and any path on the dashboard's own origin may load. The refused addresses differ
  // in the scheme, in the host, or by carrying a user name in front of an otherwise matching host
  // and port.
  const Case cases[] = {
      {"about:blank", true},
      {origin + "/superset/dashboard/12/", true},
      {origin + "/login/", true},
      {"http://127.0.0.1:" + std::to_string(fake_.server().port()) + "/", false},
      {"https://evil.example/", false},
      {"https://user@127.0.0.1:" + std::to_string(fake_.server().port()) + "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(windows_.navigation(label, c.target), c.allowed);
  }
  // A refused address by itself leaves the handle open; it is the logout path that closes it.
  EXPECT_FALSE(handle()->closed);
  // /logout on any origin closes the handle, even when refused.
  EXPECT_FALSE(windows_.navigation(label, "https://other.example/logout//"));
  EXPECT_TRUE(handle()->closed);
  // A closed handle ignores the login page, so a user who logged out is not signed in again.
  windows_.page_load(label, origin + "/login/", true);
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(BiCommandsTest, OnlyAFinishedLoginLoadOnTheOriginStartsASignIn) {
  ASSERT_TRUE(save().ok);
  const std::string label = handle()->label;
  const std::string origin = fake_.origin();
  // The flag says whether the load has finished. Each entry misses one condition: the load is
  // unfinished, the path differs in case, goes on after /login/ or is another page, or the origin
  // is not the dashboard's.
  const std::pair<std::string, bool> ignored[] = {
      {origin + "/login/", false},         {origin + "/Login/", true},
      {origin + "/login/x", true},         {"https://localhost:" + std::to_string(fake_.server().port()) + "/login", true},
      {origin + "/superset/welcome/", true}, {"about:blank", true},
  };
  for (const auto& [address, finished] : ignored) {
    SCOPED_TRACE(address);
    windows_.page_load(label, address, finished);
    EXPECT_TRUE(spawned_.empty());
  }
  // Trailing slashes and the query are ignored when the path is compared with /login.
  windows_.page_load(label, origin + "/login///?next=/superset/dashboard/12/", true);
  EXPECT_EQ(spawned_.size(), 1u);
  // A second load while the first run is pending starts nothing.
  windows_.page_load(label, origin + "/login", true);
  EXPECT_EQ(spawned_.size(), 1u);
}

// ---- The automatic sign-in ---------------------------------------------------

TEST_F(BiCommandsTest, AutomaticSignInRefreshesTheSameWindowAndIsSpaced) {
  ASSERT_TRUE(save().ok);
  auto current = handle();
  const std::string label = current->label;
  windows_.clear_log();
  fake_.server().clear_log();
  // This only queues the sign-in; cookies and navigation follow when the queue is run.
  windows_.page_load(label, fake_.origin() + "/login/", true);
  run_spawned();
  EXPECT_FALSE(current->closed);
  EXPECT_FALSE(current->sign_in_running);
  // One full sign-in took place. The token below is rt-4, while the first sign-in of a test leaves
  // rt-2, so reusing the old cookies would be noticed.
  EXPECT_EQ(fake_.server().requests().size(), 4u);
  // New cookies and the dashboard again; not shown or focused again.
  EXPECT_THAT(windows_.log(), ElementsAre("cookie " + label + " 127.0.0.1 session=" + fake_.session_value(),
                                          "cookie " + label + " 127.0.0.1 remember_token=rt-4",
                                          "navigate " + label + " " + fake_.dashboard_url()));
  EXPECT_THAT(windows_.events(), IsEmpty());

  // 59 s later: too soon, the handle closes quietly.
  now_ += std::chrono::seconds(59);
  windows_.page_load(label, fake_.origin() + "/login/", true);
  run_spawned();
  EXPECT_TRUE(current->closed);
  // Still the four requests of the first run, so the second attempt ended without contacting the
  // server.
  EXPECT_EQ(fake_.server().requests().size(), 4u);
  EXPECT_THAT(windows_.events(), IsEmpty());
  // The handle closed above stays closed, so a further login page queues nothing.
  windows_.page_load(label, fake_.origin() + "/login/", true);
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(BiCommandsTest, AutomaticSignInFailuresReachTheMainWindow) {
  struct Case {
    const char* why;
    // Runs after the sign-in has been queued and before it gets its turn, which is when the state
    // can change under it.
    std::function<void()> arrange;
    nlohmann::json event;  // null: no event
  };
  // A refused sign-in and a missing connection are reported to the main window. In the other cases
  // the window the run belonged to has been closed, logged out or replaced, so the run must end
  // without an event.
  const Case cases[] = {
      {"429", [this] { scenario_.login_status = 429; fake_.configure(scenario_); },
       error_of("bi_rate_limited", "Too many BI sign-in attempts. Wait before trying again.")},
      {"nothing saved", [this] { ASSERT_TRUE(bi::delete_bi_connection(*desktop_.lock()->bi_store)); }, kNotConfigured},
      {"window closed by the user", [this] { windows_.user_closes(handle()->label); }, nlohmann::json()},
      {"logout during the run", [this] { windows_.navigation(handle()->label, fake_.origin() + "/logout"); }, nlohmann::json()},
      {"a newer window meanwhile", [this] { ASSERT_TRUE(save().ok); }, nlohmann::json()},
      {"reopened after the user closed it",
       [this] {
         // The new window gets a label and a handle of its own, so the queued run still belongs to
         // the old one and must not touch the new.
         windows_.user_closes(handle()->label);
         ASSERT_TRUE(call("bi_open_dashboard").ok);
       },
       nlohmann::json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Undoes what the previous case left behind, such as the 429 status; the save below restores a
    // deleted connection and opens a fresh window.
    scenario_ = {};
    fake_.configure(scenario_);
    ASSERT_TRUE(save().ok);
    auto current = handle();
    // Far beyond the 59 seconds that count as too soon in the test above, so spacing cannot decide
    // the outcome of a case.
    now_ += std::chrono::minutes(5);
    windows_.page_load(current->label, fake_.origin() + "/login/", true);
    ASSERT_EQ(spawned_.size(), 1u);
    c.arrange();  // before the queued run gets its turn
    // Cleared after the arrangement, because some cases open a window there and would log a
    // navigation of their own.
    windows_.clear_log();
    const auto events_before = windows_.events().size();
    run_spawned();
    const auto events = windows_.events();
    if (c.event.is_null()) {
      EXPECT_EQ(events.size(), events_before);
      // Navigation is checked for the old label alone; the newer window in some of these cases has
      // a different one.
      for (const auto& line : windows_.log()) EXPECT_FALSE(line.starts_with("navigate " + current->label)) << line;
    } else {
      ASSERT_EQ(events.size(), events_before + 1);
      EXPECT_EQ(events.back().first, "bi-connection-error");
      EXPECT_EQ(events.back().second, c.event);
      EXPECT_TRUE(current->closed);
    }
    // The flag has to be cleared whichever way the run ended, on success as well as on failure or
    // an early stop.
    EXPECT_FALSE(current->sign_in_running);
  }
}

// A BI server that stalls holds up neither the desktop state nor, through
// it, the shell's other commands.
TEST_F(BiCommandsTest, AStalledServerDoesNotHoldTheDesktopState) {
  ASSERT_TRUE(save().ok);
  // Drops the live window's handle, so the open command has to sign in and meets the stalled path.
  desktop_.lock()->bi_session = nullptr;
  scenario_.stall_path = "/api/v1/me/";
  fake_.configure(scenario_);
  // Shorter than the fixture's 20 seconds to keep the test brief, yet well above the one-second
  // limit below.
  services_.sign_in.total_timeout = std::chrono::seconds(3);
  // Needs its own thread, since a command body runs on the thread that calls it and this one
  // blocks until the timeout.
  auto opening = std::async(std::launch::async, [this] { return call("bi_open_dashboard"); });
  while (fake_.server().requests().size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Uses the real clock, not now_. It starts once the fifth request is logged, one more than the
  // four of a complete sign-in.
  const auto start = std::chrono::steady_clock::now();
  { auto desktop = desktop_.lock(); }
  // If the sign-in held the lock, the wait would last until its three-second timeout, past this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Waits for the other thread to finish, so it no longer uses the fixture when the test ends.
  EXPECT_EQ(opening.get().value["code"], "bi_timeout");
}

}  // namespace
}  // namespace tesmora::desktop
