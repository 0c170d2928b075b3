// The real main window under a virtual display, driven through WebKitWebDriver:
// its size and title, the front end's scheme, the command bridge as the page
// sees it, module frames and module pages.
#include <cstdlib>
#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/tavrimeno_fake.hpp"
#include "shared/command_arguments.hpp"
#include "support/temp_dir.hpp"
#include "program_run.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

// Sixty-four '1' characters stand in the digest part of the module page address. The other
// addresses here repeat '2' for a page that is not installed and 'A' for one the navigation rule
// refuses, so the three must stay distinct.
const std::string kDigest(64, '1');
// Built from kDigest, so it has to stay below it: objects of one source file are initialised in
// the order of their definitions.
const std::string kModulePage = "tesmora-module://localhost/pohoda/" + kDigest + "/index.html";
// Compared as text with the address the driver reports, so it must be spelled exactly as the web
// view spells it.
const std::string kMainPage = "tesmora://localhost/index.html";

// The commands that a module page in the main window must be refused. These are the 24 names of
// the 26-row table in HandlesEveryCommandAndRejectsOtherNames that remain without
// workspace_request and workspace_open_window. A name added to that table is not covered here
// until it is added to this list too.
const std::vector<std::string> kGuarded = {
    "sign_in", "verify_mfa", "resend_mfa", "check_connection", "probe_api", "sign_out",
    "tavrimeno_sync_state", "tavrimeno_sync_companies", "tavrimeno_sync_formats",
    "tavrimeno_select_folder", "tavrimeno_sync_save", "tavrimeno_sync_preview",
    "tavrimeno_sync_run", "tavrimeno_sync_pause", "tavrimeno_sync_retry", "list_apps",
    "install_app", "uninstall_app", "open_app", "open_web_workspace", "bi_connection_status",
    "bi_save_connection", "bi_open_dashboard", "bi_forget_connection"};
// Adds a sandboxed frame (as module frames are) with `id` showing `src` to
// the main page, waits for it to load and makes it the current frame.
void enter_sandboxed_frame(WebDriver& driver, const std::string& id, const std::string& src) {
  // WebDriver appends its completion callback after the arguments given, which is why `done`
  // follows `id` and `src`. The sandbox attribute is set before the frame loads, because its flags
  // take effect on navigation. Leaving out allow-same-origin gives the framed page an opaque
  // origin. The load handler is attached before `src`, so the load event cannot be missed.
  const nlohmann::json created = driver.run(R"JS(
    const [id, src, done] = arguments;
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.id = id;
    frame.onload = () => done(true);
    frame.src = src;
    document.body.append(frame);
  )JS", nlohmann::json::array({id, src}));
  // A fatal assertion here returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(created, true);
  // The first match wins, and frames added by earlier tests can still be in the document, so each
  // caller needs an id of its own.
  auto frame = driver.post("/element", {{"using", "css selector"}, {"value", "#" + id}});
  ASSERT_TRUE(frame.ok()) << frame.value.dump();
  // The element reference from the lookup is passed on as it came. Scripts run inside the frame
  // from here on, until SetUp selects the top frame again.
  ASSERT_TRUE(driver.post("/frame", {{"id", frame.value}}).ok());
}

// One program, one session and one fake service are shared by the whole suite, so what a test
// changes is seen by the next. HandlesEveryCommandAndRejectsOtherNames relies on a program that is
// still signed out and on a service that has had no request, so a new test that signs in or calls
// the service would break it.
class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string fixtures = required_env("TESMORA_E2E_FIXTURES");
    // The program keeps its data in the test's own folders and talks to a
    // fake Tavrimeno service.
    home_ = new TempDir();
    // Has to exist before the configuration is written, which takes its addresses and certificate
    // file from it.
    service_ = new TavrimenoFake();
    const auto config = *home_ / "e2e.json";
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"sandbox", service_->base("sandbox")},
                                        {"production", service_->base("production")},
                                        {"ca_file", service_->ca_file().string()}}}}
                           .dump());
    // The data, configuration and home folders all lie under home_, so the run does not pick up
    // the settings of the user who starts it.
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*home_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*home_ / "config").string()},
                             {"HOME", home_->path().string()},
                             {"TESMORA_E2E_CONFIG", config.string()}});
    driver_->start_session(required_env("TESMORA_E2E_BINARY"),
                           {"--e2e-frontend=" + fixtures + "/frontend",
                            "--e2e-module-pages=" + fixtures + "/modules"});
    // Milliseconds: 30 seconds for a script to call its completion callback and 15 for a page to
    // load. RefusesOutsideNavigationAndNewWindows shortens the second for a while and puts this
    // value back.
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the driver goes first, because its session still uses the service
    // and the folders.
    delete driver_;
    driver_ = nullptr;
    delete service_;
    service_ = nullptr;
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    // Loads the main page only when a test left another one, as
    // ModulePageInTheMainWindowIsRefusedByTheGuard does. Otherwise the document is kept as it is,
    // including frames added to it.
    if (driver_->get("/url").value != kMainPage) driver_->post("/url", {{"url", kMainPage}});
    // A null id selects the top frame. This is needed even when the address is unchanged, since
    // the reported address is that of the top page while a test may have ended inside a frame.
    driver_->post("/frame", {{"id", nullptr}});
    ASSERT_EQ(driver_->get("/url").value, kMainPage);
  }
  // The qualified name is required: inside the class, this member hides the free function of the
  // same name.
  static nlohmann::json invoke_all(const nlohmann::json& calls) { return tesmora::testing::invoke_all(*driver_, calls); }

  // Static because GoogleTest makes a new fixture object for each test, while these must last for
  // the suite.
  static WebDriver* driver_;
  static TempDir* home_;
  static TavrimenoFake* service_;
};
WebDriver* MainWindow::driver_ = nullptr;
TempDir* MainWindow::home_ = nullptr;
TavrimenoFake* MainWindow::service_ = nullptr;

TEST_F(MainWindow, OpensAtItsConfiguredSizeAndTitleOnTheFrontEnd) {
  EXPECT_EQ(driver_->get("/title").value, "Fixture main page");
  // The X window is looked up as "Tesmora", while the document calls itself "Fixture main page":
  // the two titles are separate.
  auto window = find_x_window("Tesmora");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 1180);
  EXPECT_EQ(window->height, 800);
  EXPECT_EQ(window->min_width, 760);
  EXPECT_EQ(window->min_height, 660);
  // Opening a database is asynchronous, so the other values are gathered in `finish`, which either
  // outcome calls. The function is declared below its callers, which works because JavaScript
  // hoists function declarations.
  const nlohmann::json page = driver_->run(R"JS(
    const done = arguments[0];
    const request = indexedDB.open('probe');
    request.onsuccess = () => { request.result.close(); finish(true); };
    request.onerror = () => finish(false);
    function finish(indexedDb) {
      localStorage.setItem('probe', 'kept');
      done({ width: innerWidth, height: innerHeight, secure: isSecureContext,
             subtle: typeof crypto.subtle, storage: localStorage.getItem('probe'), indexedDb,
             moduleScript: window.fixtureReady === true });
    }
  )JS");
  // The inner size equals the window's 1180 by 800, so the page fills the window with no bar
  // taking room. `crypto.subtle` exists only in a secure context, and would read "undefined" if
  // the custom scheme did not count as one.
  EXPECT_EQ(page, (nlohmann::json{{"width", 1180}, {"height", 800}, {"secure", true}, {"subtle", "object"},
                                  {"storage", "kept"}, {"indexedDb", true}, {"moduleScript", true}}));
}

TEST_F(MainWindow, HandlesEveryCommandAndRejectsOtherNames) {
  // Each command runs its own body, which answers from the state of a fresh
  // program: signed out of the service, "bi" not installed, no such
  // application or space. Only probe_api asks the fake service.
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* error;  // the body's error code; nullptr: answers ok
  };
  const nlohmann::json none = nlohmann::json::object();
  // A lone space gets past argument parsing as a string, so the refusal comes from the command's
  // own check of the e-mail.
  nlohmann::json blank_email = valid_command_arguments();
  blank_email["email"] = " ";
  nlohmann::json unknown_app = valid_command_arguments();
  unknown_app["id"] = "no-such-app";
  // Errors from a command's body are objects with a `code`, whereas an unknown name or an
  // unreadable argument gives a plain string. Matching the code therefore shows that the body was
  // reached.
  const Case cases[] = {
      {"sign_in", blank_email, "invalid_input"},
      {"verify_mfa", valid_command_arguments(), "not_signed_in"},
      {"resend_mfa", none, "not_signed_in"},
      {"check_connection", none, "not_signed_in"},
      {"probe_api", valid_command_arguments(), nullptr},
      {"sign_out", none, nullptr},
      {"tavrimeno_sync_state", none, "not_signed_in"},
      {"tavrimeno_sync_companies", none, "not_signed_in"},
      {"tavrimeno_sync_formats", valid_command_arguments(), "sync_invalid"},
      {"tavrimeno_select_folder", none, "not_signed_in"},
      {"tavrimeno_sync_save", valid_command_arguments(), "not_signed_in"},
      {"tavrimeno_sync_preview", valid_command_arguments(), "not_signed_in"},
      {"tavrimeno_sync_run", valid_command_arguments(), "not_signed_in"},
      {"tavrimeno_sync_pause", valid_command_arguments(), "not_signed_in"},
      {"tavrimeno_sync_retry", valid_command_arguments(), "not_signed_in"},
      {"list_apps", none, nullptr},
      {"install_app", unknown_app, "unknown_app"},
      {"uninstall_app", unknown_app, "unknown_app"},
      {"open_app", unknown_app, "unknown_app"},
      {"open_web_workspace", unknown_app, "unknown_app"},
      {"bi_connection_status", none, "extension_not_installed"},
      {"bi_save_connection", valid_command_arguments(), "extension_not_installed"},
      {"bi_open_dashboard", none, "extension_not_installed"},
      {"bi_forget_connection", none, "extension_not_installed"},
      {"workspace_request", {{"path", "settings/get"}}, nullptr},
      {"workspace_open_window", {{"space", "no-such-space"}}, "invalid_space"},
  };
  nlohmann::json calls = nlohmann::json::array();
  for (const auto& c : cases) calls.push_back({c.command, c.args});
  const nlohmann::json answers = invoke_all(calls);
  // Must be fatal, since the loop below indexes `cases` by the position of the answer.
  ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
  std::map<std::string, nlohmann::json> answer_of;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    answer_of[cases[i].command] = answers[i];
    if (cases[i].error != nullptr) {
      EXPECT_EQ(answers[i]["err"]["code"], cases[i].error) << answers[i].dump();
    } else {
      EXPECT_TRUE(answers[i].contains("ok")) << answers[i].dump();
    }
  }
  // The map folds repeated names, so 26 entries mean 26 different commands. A row copied without
  // changing its name would make the count fall short.
  EXPECT_EQ(answer_of.size(), 26u);
  EXPECT_EQ(answer_of["probe_api"]["ok"]["environment"], "sandbox");  // the fake's health
  EXPECT_EQ(answer_of["sign_out"]["ok"], true);                       // no session to end
  EXPECT_TRUE(answer_of["list_apps"]["ok"].is_array());
  EXPECT_TRUE(answer_of["workspace_request"]["ok"].is_object());      // the workspace settings
  // An exact list for the whole suite so far: the sign-in with a blank e-mail and the commands
  // refused for want of a session sent nothing.
  EXPECT_THAT(service_->call_lines(), ::testing::ElementsAre("GET /health"));

  // Both argument sets are valid but for one member: the first lacks `password`, the second spells
  // its environment with a capital P.
  nlohmann::json no_password = valid_command_arguments();
  no_password.erase("password");
  nlohmann::json production = valid_command_arguments();
  production["environment"] = "Production";
  // The explicit array() matters: a bare list of pairs that each start with a string would be
  // taken by the JSON library for an object, and the order and the pairs would be lost.
  const nlohmann::json others = invoke_all(nlohmann::json::array({
      {"Sign_in", valid_command_arguments()},
      {"sign_in ", valid_command_arguments()},
      {"sign_in", no_password},
      {"probe_api", production},
      {"plugin:app|version", nlohmann::json::object()},
      {"plugin:window|close", nlohmann::json::object()},
      {"plugin:window|title", nlohmann::json::object()},
      {"plugin:window", nlohmann::json::object()},
  }));
  ASSERT_EQ(others.size(), 8u) << others.dump();
  // Names are matched exactly, without folding case or trimming, and quoted back as sent. That is
  // why the next message has two spaces, one from the name and one from the text.
  EXPECT_EQ(others[0], (nlohmann::json{{"err", "Command Sign_in not found"}}));
  EXPECT_EQ(others[1], (nlohmann::json{{"err", "Command sign_in  not found"}}));
  // A string rather than an object with a code: the arguments were refused before the body ran.
  // The text has to name both the command and the argument.
  ASSERT_TRUE(others[2]["err"].is_string()) << others[2].dump();
  EXPECT_THAT(others[2]["err"].get<std::string>(), ::testing::AllOf(::testing::HasSubstr("sign_in"),
                                                                    ::testing::HasSubstr("password")));
  ASSERT_TRUE(others[3]["err"].is_string()) << others[3].dump();
  EXPECT_THAT(others[3]["err"].get<std::string>(),
              ::testing::AllOf(::testing::HasSubstr("probe_api"), ::testing::HasSubstr("environment")));
  // Four outcomes for plugin names: a permitted command answers, `close` is denied by the access
  // list, `title` is reported as not found, and a name without the "|" part is denied as well.
  EXPECT_EQ(others[4], (nlohmann::json{{"ok", "0.16.1"}}));
  EXPECT_EQ(others[5], (nlohmann::json{{"err", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(others[6], (nlohmann::json{{"err", "Command plugin:window|title not found"}}));
  EXPECT_EQ(others[7], (nlohmann::json{{"err", "Command plugin:window not allowed by ACL"}}));

  // Asks through the page's own shell object, which must agree with the answer of
  // plugin:app|version above.
  const nlohmann::json version = driver_->run(R"JS(
    const done = arguments[0];
    window.tesmoraShell.version().then(done, (e) => done({ error: e }));
  )JS");
  EXPECT_EQ(version, "0.16.1");
}

TEST_F(MainWindow, PageWorldHasTheShellButNotTheMessageHandler) {
  // The assignment is tried inside a catch because writing a read-only property throws in strict
  // mode and is ignored otherwise. `replaced` is then read from the property itself, so either
  // behaviour gives the right result. The later listen call shows that the object still works
  // after the attempt.
  const nlohmann::json seen = driver_->run(R"JS(
    const done = arguments[0];
    const handlers = window.webkit && window.webkit.messageHandlers;
    let replaced = true;
    try { window.tesmoraShell = null; } catch (_) {}
    replaced = window.tesmoraShell === null;
    window.tesmoraShell.listen('probe-event', () => {}).then(
        (unlisten) => { unlisten(); done({ handler: !!(handlers && handlers.tesmora),
                                           shell: Object.keys(window.tesmoraShell).sort(),
                                           replaced, listen: typeof unlisten }); },
        (error) => done({ error }));
  )JS");
  // The keys are sorted in the page, so the order they were defined in does not matter. A further
  // function on the shell would fail this comparison.
  EXPECT_EQ(seen, (nlohmann::json{{"handler", false}, {"shell", {"invoke", "listen", "version"}},
                                  {"replaced", false}, {"listen", "function"}}));
}

TEST_F(MainWindow, NativeEventsReachListenersUntilTheyUnlisten) {
  // Four events are sent. Payload 1 goes to everyone and arrives, 2 has another name and is
  // ignored, 3 is aimed at the window "main" and arrives, and 4 follows unlisten and must not. The
  // first pause lets 3 be delivered before the listener goes, and the last gives 4 time to show up
  // if it were still delivered.
  const nlohmann::json received = driver_->run(R"JS(
    const done = arguments[0];
    const shell = window.tesmoraShell;
    const seen = [];
    shell.listen('probe-event', (payload) => seen.push(payload)).then(async (unlisten) => {
      await shell.invoke('plugin:event|emit', { event: 'probe-event', payload: { n: 1, text: 'a\u2028b' } });
      await shell.invoke('plugin:event|emit_to', { target: 'main', event: 'other-event', payload: 2 });
      await shell.invoke('plugin:event|emit_to', { target: 'main', event: 'probe-event', payload: 3 });
      await new Promise((resolve) => setTimeout(resolve, 50));
      unlisten();
      await shell.invoke('plugin:event|emit', { event: 'probe-event', payload: 4 });
      await shell.version();  // a round trip after the last emit
      await new Promise((resolve) => setTimeout(resolve, 50));
      done(seen);
    }, (error) => done({ error }));
  )JS");
  // U+2028 is a line separator that older JavaScript did not accept unescaped in a string literal,
  // so it tests how payloads are carried into the page. The escape is decoded by JavaScript in the
  // raw string above and by C++ here.
  EXPECT_EQ(received, (nlohmann::json::array({{{"n", 1}, {"text", "a\u2028b"}}, 3})));
}

TEST_F(MainWindow, SandboxedModuleFrameCannotReachTheBridgeOrTheNetwork) {
  // The query string must not change which page is served.
  ASSERT_NO_FATAL_FAILURE(enter_sandboxed_frame(*driver_, "module-frame", kModulePage + "?ignored=1"));
  // Runs inside the frame. Reading a property of the top window throws for an opaque origin, which
  // gives 'blocked'. The violation listener is added before the fetch, and the zero timeout lets
  // its event arrive before the report is sent.
  const nlohmann::json inside = driver_->run(R"JS(
    const done = arguments[0];
    const report = {
      text: document.getElementById('module') ? document.getElementById('module').textContent : null,
      inlineScript: window.inlineScriptRan === true,
      shell: typeof window.tesmoraShell,
      handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesmora),
    };
    try { report.top = typeof window.top.tesmoraShell; } catch (_) { report.top = 'blocked'; }
    let violation = null;
    document.addEventListener('securitypolicyviolation', (e) => { violation = e.effectiveDirective; });
    fetch('tesmora://localhost/index.html').then(
        () => { report.fetch = 'allowed'; },
        () => { report.fetch = 'blocked'; })
      .then(() => new Promise((resolve) => setTimeout(resolve, 0)))
      .then(() => { report.violation = violation; done(report); });
  )JS");
  // "connect-src" tells that the content policy stopped the request, not some other failure of
  // fetch. The inline script did run, so the page is restricted but not inert.
  EXPECT_EQ(inside, (nlohmann::json{{"text", "module page"}, {"inlineScript", true}, {"shell", "undefined"},
                                    {"handler", false}, {"top", "blocked"}, {"fetch", "blocked"},
                                    {"violation", "connect-src"}}));
}

TEST_F(MainWindow, ModuleSchemeAnswers404WithoutABodyForAMissingPage) {
  // Addresses that are not module page paths (an upper-case digest, "/")
  // never reach the scheme from a page: the navigation rule stops frames as
  // well as the top frame. A valid path with no installed page does.
  const std::string missing = "tesmora-module://localhost/pohoda/" + std::string(64, '2') + "/index.html";
  // The load event fires for an error response too, so the helper finishes here as it does for an
  // installed page.
  ASSERT_NO_FATAL_FAILURE(enter_sandboxed_frame(*driver_, "missing-frame", missing));
  // With no arguments of its own the script finds the completion callback first. An empty response
  // is parsed into just this skeleton, so text from an error page would show. White space is
  // removed before comparing.
  EXPECT_EQ(driver_->run("arguments[0](document.documentElement.outerHTML.replace(/\\s/g, ''))"),
            "<html><head></head><body></body></html>");
}

TEST_F(MainWindow, ModulePageInTheMainWindowIsRefusedByTheGuard) {
  // As the top page, unlike in a frame, the module page can call the bridge, so the refusals below
  // come from the guard and not from an absent shell.
  ASSERT_TRUE(driver_->post("/url", {{"url", kModulePage}}).ok());
  ASSERT_EQ(driver_->get("/url").value, kModulePage);
  nlohmann::json calls = nlohmann::json::array();
  // Complete arguments for each command, so that a refusal cannot be mistaken for a parsing error.
  for (const auto& name : kGuarded) calls.push_back({name, valid_command_arguments()});
  const nlohmann::json answers = invoke_all(calls);
  ASSERT_EQ(answers.size(), kGuarded.size()) << answers.dump();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(kGuarded[i]);
    // The whole answer is compared, so a reply with any other code, wording or extra member fails.
    EXPECT_EQ(answers[i], (nlohmann::json{{"err",
                                           {{"code", "window_not_authorized"},
                                            {"message", "This action is available only from the local Tesmora application."}}}}));
  }
}

TEST_F(MainWindow, RefusesOutsideNavigationAndNewWindows) {
  // window.open returns null when no window was made, and the count of handles below confirms it
  // from the driver's side.
  const nlohmann::json opened = driver_->run(R"JS(
    arguments[0](window.open('tesmora://localhost/index.html') === null);
  )JS");
  EXPECT_EQ(opened, true);
  auto handles = driver_->get("/window/handles");
  ASSERT_TRUE(handles.ok());
  EXPECT_EQ(handles.value.size(), 1u);
  // A refused navigation may never produce the load that the driver waits for, so the wait is cut
  // to 3 seconds per address.
  driver_->post("/timeouts", {{"pageLoad", 3000}});
  // An outside site, the program's own scheme with a port added, and a module address whose digest
  // is in upper case. The last two differ from accepted addresses in that one respect.
  for (const std::string& address : std::vector<std::string>{"https://example.com/", "tesmora://localhost:8080/index.html",
                                     "tesmora-module://localhost/pohoda/" + std::string(64, 'A') + "/index.html"}) {
    SCOPED_TRACE(address);
    // The reply is not checked, since it may be an error or a timeout. What counts is that the
    // address stays the main page.
    driver_->post("/url", {{"url", address}});
    EXPECT_EQ(driver_->get("/url").value, kMainPage);
  }
  // The session is shared, so the normal limit is restored. The loop uses no fatal assertion, so a
  // failed address does not skip this.
  driver_->post("/timeouts", {{"pageLoad", 15000}});
}

}  // namespace
}  // namespace tesmora::testing
