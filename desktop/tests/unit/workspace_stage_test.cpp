// The desktop stage without a window: the calling window is a label and an
// address, dialogs and the browser are a scripted host, and the parts of
// other subsystems are replaced where a case needs them.
#include "stage/workspace_stage.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_state.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "windows/window_theme.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::desktop {
namespace {

using shell::DialogKind;
using shell::DialogOutcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using workspace::InnerRequest;
using workspace::RequestData;

// The caller that request() uses unless a test names another one. Both parts matter, since the
// stage judges the label and the address together: the same label with a web address is refused
// further down.
const CallingWindow kMain{"main", "tesmora://localhost/index.html"};
// This and kNoAnswer both carry an empty path, so only the kind tells them apart. The stage must
// answer them differently: a cancelled dialog is a successful reply, a missing answer is an error.
const DialogOutcome kCancelled{DialogOutcome::Kind::cancelled, {}};
const DialogOutcome kNoAnswer{DialogOutcome::Kind::no_answer, {}};
DialogOutcome chosen(const char* path) { return {DialogOutcome::Kind::chosen, path}; }

// Scripted dialogs and browser; records what was asked.
class FakeHost : public StageHost {
 public:
  explicit FakeHost(DesktopState& desktop) : desktop_(desktop) {}

  // Records the request, then hands out the scripted answers from the front of the queue, one per
  // dialog. An empty queue yields kNoAnswer, so a test that forgets to script an answer sees a
  // picker error instead of hanging.
  DialogOutcome choose(const shell::DialogRequest& request) override {
    dialogs.push_back(request);
    // A dialog must never be open while the desktop state is held.
    lock_free_at_dialog.push_back(desktop_.try_lock().has_value());
    if (answers.empty()) return kNoAnswer;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // The address is recorded even when browser_starts is false, because the attempt and its result
  // are checked separately. The returned flag is what ends up as "browser_opened" in the reply.
  bool open_in_browser(std::string_view address) override {
    browser.emplace_back(address);
    return browser_starts;
  }
  // The three window calls write to one list, so a test can check their order as well as their
  // number. The room id is kept in the text, as in "vexo " followed by the id.
  Result<void> open_vexo_room_window(const CallingWindow&, std::string_view room_id) override {
    windows.push_back("vexo " + std::string(room_id));
    return {};
  }
  Result<void> open_pohoda_room_window() override {
    windows.push_back("pohoda");
    return {};
  }
  Result<void> bring_main_window_forward() override {
    windows.push_back("main");
    return {};
  }
  // Collects the modes in the order the stage announces them, repeated values included.
  void show_interface_mode(std::string_view mode) override { modes.emplace_back(mode); }

  std::deque<DialogOutcome> answers;
  std::vector<shell::DialogRequest> dialogs;
  // One entry per dialog, in step with `dialogs`. True means try_lock succeeded at that moment;
  // the lock it took is a temporary, gone at the end of that statement, so probing does not
  // disturb the request being tested.
  std::vector<bool> lock_free_at_dialog;
  std::vector<std::string> browser;
  bool browser_starts = true;
  std::vector<std::string> windows;
  std::vector<std::string> modes;

 private:
  // Refers to the fixture's state, which therefore has to be constructed before the host and
  // outlive it.
  DesktopState& desktop_;
};

// One recorded call to the dispatcher. The path is stored as a string because the stage passes a
// view, which may not outlive the call.
struct Dispatched {
  std::string path;
  RequestData data;
};

// Builds a state in which "tavrimeno" is installed, so requests under "tavrimeno/" get as far as
// the router. The fourth member holds an error in place of a value. The same folder serves the
// installed apps and the member after them; a test below expects the router to be given that
// folder.
DesktopData desktop_data(const std::filesystem::path& folder) {
  auto connection = tavrimeno::build_tavrimeno_connection();
  EXPECT_TRUE(connection.has_value());
  return DesktopData{std::move(*connection), InstalledApps{folder, {"tavrimeno"}}, folder,
                     std::unexpected(Error::make("bi_store_error", "unused")), nullptr, {}};
}

// Wires a stage to the fake host and the default neighbours, then replaces only the dispatcher
// entry with a recording one. Tests swap further neighbours on stage_ before they send a request;
// those they leave alone stay real.
class StageTest : public ::testing::Test {
 protected:
  StageTest()
      : desktop_(desktop_data(dir_.path())),
        host_(desktop_),
        stage_{host_, desktop_, open_workspace(), default_stage_neighbours()} {
    // Every dispatch is recorded; by default the real dispatcher answers.
    stage_.neighbours.dispatch = [this](const std::shared_ptr<workspace::Workspace>& ws, std::string_view path,
                                        const RequestData& data) {
      {
        // Held only while the record is appended. The answer below runs without it, so a slow or
        // nested dispatch cannot block another thread that records or reads paths.
        std::lock_guard lock(mu_);
        dispatched_.push_back({std::string(path), data});
      }
      // An empty function means the real dispatcher, so a test that sets nothing exercises the
      // real workspace. The call is recorded in both cases, before its outcome is known.
      if (dispatch_answer_) return dispatch_answer_(path, data);
      return workspace::workspace_dispatch(ws, path, data);
    };
  }

  // Opens the folder "ws" under the temporary directory. It is called from the constructor's
  // initialiser list and so may use only dir_, which already exists then. A later call gives a
  // separate Workspace object on the same folder. On failure the test is marked failed and null is
  // returned.
  std::shared_ptr<workspace::Workspace> open_workspace() {
    auto ws = workspace::Workspace::open(dir_.path() / "ws");
    EXPECT_THAT(ws, Succeeds());
    return ws ? *ws : nullptr;
  }

  // Sends one request the way a page would. Leaving out the data means no data at all, which the
  // stage can tell apart from an empty object or a JSON null.
  Result<nlohmann::json> request(std::string_view path, RequestData data = std::nullopt,
                                 const CallingWindow& caller = kMain) {
    return desktop_workspace_request(stage_, caller, path, data);
  }

  // Copies the paths under the lock, so the result stays valid while other threads go on
  // dispatching. Tests with a single thread read dispatched_ directly.
  std::vector<std::string> dispatched_paths() {
    std::lock_guard lock(mu_);
    std::vector<std::string> paths;
    for (const auto& d : dispatched_) paths.push_back(d.path);
    return paths;
  }

  // A probe that does not wait: the lock it may obtain is released before the function returns.
  bool desktop_lock_free() { return desktop_.try_lock().has_value(); }

  // The declaration order is the construction order and must stay: desktop_ and stage_ take their
  // paths from dir_, host_ refers to desktop_, and stage_ refers to both. Destruction runs the
  // other way, so the folder goes last.
  tesmora::testing::TempDir dir_;
  DesktopState desktop_;
  FakeHost host_;
  Stage stage_;
  std::mutex mu_;
  std::vector<Dispatched> dispatched_;
  std::function<Result<nlohmann::json>(std::string_view, const RequestData&)> dispatch_answer_;
};

TEST_F(StageTest, OnlyTheWorkspaceWindowsShowingALocalPageMayCall) {
  struct Case {
    const char* label;
    std::string address;
  };
  // The rows break the rule in the label or in the address. "workspace" lacks the hyphen, "Main"
  // differs in case, and the last three "main" rows have a web address, no address, and an http
  // address that only looks local. The "workspace-x" row shows a module's page instead of the
  // application's own.
  const Case refused[] = {
      {"internal-bi-1", "tesmora://localhost/index.html"},
      {"workspace", "tesmora://localhost/index.html"},
      {"Main", "tesmora://localhost/index.html"},
      {"main", "https://example.com/index.html"},
      {"main", ""},  // address unreadable
      {"workspace-x", "tesmora-module://localhost/pohoda/" + std::string(64, '1') + "/index.html"},
      {"main", "http://tesmora.localhost/index.html"},
  };
  for (const auto& c : refused) {
    // One path for each way through the stage: dispatcher, bridge, window, router and dialog. The
    // last one has 5000 bytes, over the limit of 4096, and must still fail as
    // window_not_authorized, so the caller is checked before the size.
    for (const std::string& path : std::vector<std::string>{"settings/get", "provider-store/bridge", "pohoda/window/open",
                                   "tavrimeno/state", "pohoda-varnex/choose", std::string(5000, 'a')}) {
      SCOPED_TRACE(std::string(c.label) + " " + c.address + " " + path);
      EXPECT_THAT(request(path, nlohmann::json{{"kind", "folder"}}, {c.label, c.address}),
                  FailsWith("window_not_authorized"));
    }
  }
  // A refusal must leave no trace: nothing dispatched, no dialog shown and no window opened.
  EXPECT_THAT(dispatched_paths(), IsEmpty());
  EXPECT_THAT(host_.dialogs, IsEmpty());
  EXPECT_THAT(host_.windows, IsEmpty());

  // "workspace-" with nothing after the hyphen is accepted, since the prefix alone decides. The
  // address has a query, which does not stop it from counting as a local page.
  for (const char* label : {"main", "workspace-", "workspace-space-1"}) {
    SCOPED_TRACE(label);
    auto settings = request("settings/get", std::nullopt, {label, "tesmora://localhost/workspace.html?x=1"});
    ASSERT_THAT(settings, Succeeds());
    EXPECT_TRUE(settings->contains("language"));
  }
}

TEST_F(StageTest, SizeLimitsCountPathBytesAndCompactJson) {
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> { return nlohmann::json("ok"); };
  // The limit is inclusive: 4096 bytes pass and 4097 fail.
  EXPECT_THAT(request(std::string(4096, 'a')), Succeeds());
  EXPECT_THAT(request(std::string(4097, 'a')), FailsWith("too_large"));
  // A JSON text of exactly 2,000,000 bytes: the quotes are two of them.
  const nlohmann::json exact(std::string(kMaxRequestDataBytes - 2, 'x'));
  // One more letter than `exact`: 1,999,999 letters and two quotes make 2,000,001 bytes, the
  // smallest text that is refused.
  const nlohmann::json over(std::string(kMaxRequestDataBytes - 1, 'x'));
  EXPECT_THAT(request("notes/list", exact), Succeeds());
  EXPECT_THAT(request("notes/list", over), FailsWith("too_large"));
  // The two accepted requests, the path of 4096 bytes and the exact data. The refused ones never
  // reached the dispatcher.
  EXPECT_EQ(dispatched_paths().size(), 2u);
  // No data has no size, so it can never be too large.
  EXPECT_FALSE(request_data_too_large(std::nullopt));
  EXPECT_FALSE(request_data_too_large(exact));
  EXPECT_TRUE(request_data_too_large(over));
  // Refused before any lock, dialog or router.
  EXPECT_THAT(request("pohoda-varnex/choose", nlohmann::json{{"kind", "folder"}, {"pad", over}}), FailsWith("too_large"));
  EXPECT_THAT(request("tavrimeno/state", over), FailsWith("too_large"));
  EXPECT_THAT(host_.dialogs, IsEmpty());
}

TEST_F(StageTest, BridgesAreNotLimitedButTheirInnerRequestsAre) {
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> { return nlohmann::json{{"inner", true}}; };
  // Well over the limit of 2,000,000 bytes, so a request that holds this text passes only where
  // the limit does not apply.
  const std::string three_mb(3'000'000, 'x');
  std::size_t bridge_saw = 0;
  // The bridge passes the page's data on as the inner request's data.
  auto pass_on = [&](workspace::Workspace&, const nlohmann::json& data) -> Result<InnerRequest> {
    bridge_saw = data.dump().size();
    // Takes over only the "data" member. Other members, such as the padding used below, count
    // towards the size of the outer request but not of the inner one.
    return InnerRequest{"notes/list", data.contains("data") ? RequestData(data["data"]) : std::nullopt};
  };
  stage_.neighbours.provider_bridge = pass_on;
  stage_.neighbours.provider_window_bridge = pass_on;
  // Lets every path through, so that the size is the only possible reason for a refusal at the
  // Pohoda bridge.
  stage_.neighbours.pohoda_route_check = [](std::string_view, const RequestData&) -> Result<void> { return {}; };
  for (const char* bridge : {"provider-store/bridge", "modules/tavrimeno/bridge", "modules/pohoda/bridge"}) {
    SCOPED_TRACE(bridge);
    bridge_saw = 0;
    // Here the three megabytes sit in "data" and become the inner request's data, so the inner
    // check refuses them.
    nlohmann::json big{{"path", "notes/list"}, {"data", three_mb}};
    EXPECT_THAT(request(bridge, big), FailsWith("too_large"));
    // The same weight in "pad" stays behind in the outer request. The inner data is just "x", so
    // the call succeeds and shows that the outer size is not limited.
    nlohmann::json small{{"path", "notes/list"}, {"data", "x"}, {"pad", three_mb}};
    auto reply = request(bridge, small);
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ(*reply, (nlohmann::json{{"inner", true}}));
    // None of the functions replaced here measures the data for the Pohoda bridge, so bridge_saw
    // stays 0 for it. For the other two it proves that the whole outer request arrived.
    if (std::string_view(bridge) != "modules/pohoda/bridge") {
      EXPECT_GT(bridge_saw, 3'000'000u);
    }
  }
}

TEST_F(StageTest, BridgeInnerRequestsAreCheckedOnTheNormalisedPathAndMayNotBeBridges) {
  // Collects the paths as the contract check receives them, which shows whether they were
  // normalised before the check or after it.
  std::vector<std::string> checked;
  // A contract that allows only the phone paths.
  stage_.neighbours.pohoda_route_check = [&](std::string_view path, const RequestData&) -> Result<void> {
    checked.emplace_back(path);
    if (path.starts_with("pohoda/mobile/") || path == "room/state?space=tavrimeno-sync") return {};
    return fail("module_capability", "This action is outside the Pohoda interface contract.");
  };
  // Writes the path it was given into the reply. This needs a reply that is an object, which is
  // why the dispatcher is scripted to answer with an empty one.
  stage_.neighbours.pohoda_reply_filter = [](std::string_view path, nlohmann::json reply) {
    reply["filtered_for"] = path;
    return reply;
  };
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> { return nlohmann::json::object(); };

  // The two ".." steps cancel "mobile" and "pohoda", leaving "notes". A check on the raw text
  // would have passed it, because it starts with "pohoda/mobile/".
  EXPECT_THAT(request("modules/pohoda/bridge", nlohmann::json{{"path", "pohoda/mobile/../../notes"}}),
              FailsWith("module_capability"));
  EXPECT_THAT(request("modules/pohoda/bridge", nlohmann::json{{"path", "pohoda/mobile/%2e%2e/%2e%2e/spaces"}}),
              FailsWith("module_capability"));
  // The percent-encoded dots of the second request were decoded as well: "%2e%2e" worked as "..",
  // so the check saw "spaces".
  EXPECT_THAT(checked, ElementsAre("notes", "spaces"));
  EXPECT_THAT(dispatched_paths(), IsEmpty());

  // What was checked is what runs, and the filter sees the same text.
  auto reply = request("modules/pohoda/bridge", nlohmann::json{{"path", "/pohoda/mobile/./state"}});
  ASSERT_THAT(reply, Succeeds());
  // The leading slash and the "." segment are gone from the path the filter sees, and the
  // dispatcher is checked for the same text below.
  EXPECT_EQ((*reply)["filtered_for"], "pohoda/mobile/state");
  auto overview = request("modules/pohoda/bridge", nlohmann::json{{"path", "room/state?space=tavrimeno-sync"}});
  ASSERT_THAT(overview, Succeeds());
  // Normalising keeps the query, which the contract needs in order to tell one overview from
  // another.
  EXPECT_THAT(dispatched_paths(), ElementsAre("pohoda/mobile/state", "room/state?space=tavrimeno-sync"));

  // No bridge may yield a bridge path, in any spelling.
  std::string yielded;
  // Captures `yielded` by reference, so one function serves all the inner paths tried below; the
  // loop changes the string before each request.
  stage_.neighbours.provider_bridge = [&](workspace::Workspace&, const nlohmann::json&) -> Result<InnerRequest> {
    return InnerRequest{yielded, std::nullopt};
  };
  stage_.neighbours.provider_window_bridge = stage_.neighbours.provider_bridge;
  for (const char* bridge : {"provider-store/bridge", "modules/tavrimeno/bridge"}) {
    // The spellings cover a plain path, a leading slash, a query and a ".." step. Each has to be
    // recognised as a bridge after normalising, otherwise one bridge could be used to get round
    // another's contract.
    for (const char* inner : {"provider-store/bridge", "modules/pohoda/bridge", "/modules/tavrimeno/bridge",
                              "provider-store/bridge?provider=x", "notes/../modules/pohoda/bridge"}) {
      SCOPED_TRACE(std::string(bridge) + " -> " + inner);
      yielded = inner;
      EXPECT_THAT(request(bridge, nlohmann::json::object()), FailsWith("module_capability"));
    }
  }
  EXPECT_THAT(request("modules/pohoda/bridge", nlohmann::json{{"path", "modules/tavrimeno/bridge"}}),
              FailsWith("module_capability"));
  // Still the two requests from the successful part above, so none of the yielded bridge paths was
  // dispatched.
  EXPECT_EQ(dispatched_paths().size(), 2u);
}

TEST_F(StageTest, ConnectorChoosersShowTheirDialogAndPlaceTheChoice) {
  struct Case {
    const char* path;
    const char* kind;
    DialogKind dialog;
    const char* title;
    const char* filter;  // "" for none
  };
  const Case cases[] = {
      {"pohoda-varnex/choose", "program", DialogKind::open_file, "Choose Pohoda.exe", "Pohoda application"},
      {"pohoda-varnex/choose", "folder", DialogKind::open_folder, "Choose the data folder", ""},
      {"tavrimeno-folder-sync/choose", "folder", DialogKind::open_folder, "Choose the data folder", ""},
      {"daze-ra-dudu/choose", "folder", DialogKind::open_folder, "Choose the data folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.kind);
    // Cleared for each case so that the size check below counts this request's dialog alone.
    host_.dialogs.clear();
    host_.answers = {kCancelled};
    // The caller is not the main window, which lets the test see that the dialog gets the label of
    // the window that asked.
    auto reply = request(c.path, nlohmann::json{{"kind", c.kind}}, {"workspace-x", "tesmora://localhost/workspace.html"});
    ASSERT_THAT(reply, Succeeds());
    // Cancelling is an ordinary outcome: the request succeeds and says that nothing was chosen.
    EXPECT_EQ(*reply, (nlohmann::json{{"chosen", false}}));
    ASSERT_EQ(host_.dialogs.size(), 1u);
    const auto& dialog = host_.dialogs[0];
    EXPECT_EQ(dialog.kind, c.dialog);
    EXPECT_EQ(dialog.title, c.title);
    EXPECT_EQ(dialog.parent_label, "workspace-x");
    if (*c.filter == '\0') {
      EXPECT_THAT(dialog.filters, IsEmpty());
    } else {
      ASSERT_EQ(dialog.filters.size(), 1u);
      EXPECT_EQ(dialog.filters[0].name, c.filter);
      EXPECT_THAT(dialog.filters[0].patterns, ElementsAre("*.exe"));
    }
  }
  EXPECT_THAT(dispatched_paths(), IsEmpty());  // cancelling places nothing

  // A kind the connector does not offer is refused before any dialog.
  host_.dialogs.clear();
  // The JSON null in the third pair only marks the case without data; it is turned into an empty
  // RequestData when the request is sent. The last pair has a "kind" that is not text.
  for (auto [path, data] : {std::pair{"pohoda-varnex/choose", nlohmann::json{{"kind", "database"}}},
                            std::pair{"tavrimeno-folder-sync/choose", nlohmann::json{{"kind", "program"}}},
                            std::pair{"daze-ra-dudu/choose", nlohmann::json(nullptr)},
                            std::pair{"pohoda-varnex/choose", nlohmann::json{{"kind", 1}}}}) {
    SCOPED_TRACE(path + data.dump());
    EXPECT_THAT(request(path, data.is_null() ? RequestData() : RequestData(data)), FailsWith("module_capability"));
  }
  EXPECT_THAT(host_.dialogs, IsEmpty());

  // A choice is placed; the place action's own reply is not passed on.
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> {
    return nlohmann::json{{"status", "ready"}, {"folder", "/data/pohoda"}};
  };
  host_.answers = {chosen("/data/pohoda")};
  auto placed = request("pohoda-varnex/choose", nlohmann::json{{"kind", "folder"}});
  ASSERT_THAT(placed, Succeeds());
  EXPECT_EQ(*placed, (nlohmann::json{{"chosen", true}}));
  // The first dispatch of the whole test, since cancelled and refused choices place nothing.
  ASSERT_EQ(dispatched_.size(), 1u);
  // The package name in the request and the connector id in the place action may differ:
  // "pohoda-varnex" places into "pohoda", whereas "daze-ra-dudu" keeps its name.
  EXPECT_EQ(dispatched_[0].path, "connectors/pohoda/place");
  EXPECT_EQ(dispatched_[0].data, (nlohmann::json{{"kind", "folder"}, {"path", "/data/pohoda"}}));

  // The place action's error is the reply; no answer is file_picker.
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> {
    return fail("folder_not_allowed", "Choose a normal folder outside Tesmora's own folders.");
  };
  // Two answers for the two requests that follow: the first places a folder and gets the scripted
  // error, the second gets no selection.
  host_.answers = {chosen("/data/x"), kNoAnswer};
  EXPECT_THAT(request("daze-ra-dudu/choose", nlohmann::json{{"kind", "folder"}}), FailsWith("folder_not_allowed"));
  EXPECT_EQ(dispatched_.back().path, "connectors/daze-ra-dudu/place");
  // Taken after the failed placing, which was itself dispatched. The count must not grow when the
  // dialog gives no answer.
  const auto before = dispatched_.size();
  auto none = request("daze-ra-dudu/choose", nlohmann::json{{"kind", "folder"}});
  ASSERT_THAT(none, FailsWith("file_picker"));
  EXPECT_EQ(none.error().message, "The chooser could not return a selection.");
  EXPECT_EQ(dispatched_.size(), before);

  // "/choose" after something that is no built-in package goes on.
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> { return nlohmann::json("later"); };
  host_.dialogs.clear();
  // "pohoda" is a connector id but not a package name, so this path is dispatched like any other
  // and shows no dialog.
  EXPECT_THAT(request("pohoda/choose", nlohmann::json{{"kind", "folder"}}), Succeeds());
  EXPECT_THAT(request("/choose", nlohmann::json{{"kind", "folder"}}), Succeeds());
  EXPECT_THAT(host_.dialogs, IsEmpty());
  EXPECT_EQ(dispatched_.back().path, "/choose");
}

TEST_F(StageTest, BrowserRuleOpensOnlyWebAddresses) {
  struct Case {
    const char* path;
    nlohmann::json reply;
    std::optional<bool> browser_opened;  // none: reply unchanged
    const char* opened;                   // the address handed on, or ""
  };
  // The first rows have an address under the name their path uses, "authorization_url" or "url",
  // and only http and https without a user name are opened. A refused address still sets
  // "browser_opened" to false. The last rows have no such text, an array, another path or a query,
  // and their replies must come back untouched.
  const Case cases[] = {
      {"assistant/auth/start", {{"authorization_url", "https://auth.example.com/a?b=1"}, {"expires_in", 180}},
       true, "https://auth.example.com/a?b=1"},
      {"assistant/open-service", {{"url", "http://crm.example.com/"}, {"browser_opened", "x"}}, true,
       "http://crm.example.com/"},
      {"assistant/auth/start", {{"authorization_url", "file:///etc/passwd"}}, false, ""},
      {"assistant/auth/start", {{"authorization_url", "https://user:pw@auth.example.com/"}}, false, ""},
      {"assistant/open-service", {{"url", "javascript:alert(1)"}}, false, ""},
      {"assistant/open-service", {{"url", "tesmora://localhost/index.html"}}, false, ""},
      {"assistant/open-service", {{"url", "relative/page"}}, false, ""},
      {"assistant/auth/start", {{"expires_in", 180}}, std::nullopt, ""},
      {"assistant/auth/start", {{"authorization_url", 5}}, std::nullopt, ""},
      {"assistant/auth/start", nlohmann::json::array({"https://auth.example.com/"}), std::nullopt, ""},
      {"assistant/state", {{"url", "https://example.com/"}}, std::nullopt, ""},
      {"assistant/auth/start?x=1", {{"authorization_url", "https://auth.example.com/"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.reply.dump());
    host_.browser.clear();
    dispatch_answer_ = [&](std::string_view, const RequestData&) -> Result<nlohmann::json> { return c.reply; };
    auto reply = request(c.path);
    ASSERT_THAT(reply, Succeeds());
    nlohmann::json expected = c.reply;
    // Overwrites a member that is already there: the second row's reply arrives with
    // "browser_opened" set to "x" and leaves with true.
    if (c.browser_opened) expected["browser_opened"] = *c.browser_opened;
    EXPECT_EQ(*reply, expected);
    if (*c.opened == '\0') {
      EXPECT_THAT(host_.browser, IsEmpty());
    } else {
      EXPECT_THAT(host_.browser, ElementsAre(c.opened));
    }
  }
  // A browser that cannot be started.
  host_.browser_starts = false;
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> {
    return nlohmann::json{{"url", "https://example.com/"}};
  };
  EXPECT_EQ(request("assistant/open-service").value()["browser_opened"], false);
  // The router's "tavrimeno/open-setup" reply follows the same rule.
  host_.browser_starts = true;
  // This path is answered by the router and not by the dispatcher, so the reply is scripted on
  // tavrimeno_action. The generic parameters accept whatever the stage passes.
  stage_.neighbours.tavrimeno_action = [](auto&&...) -> Result<nlohmann::json> {
    return nlohmann::json{{"url", "https://app.tavrimeno.cz/setup/pohoda"}};
  };
  EXPECT_EQ(request("tavrimeno/open-setup", nlohmann::json{{"connection", "pohoda"}}).value()["browser_opened"], true);
  EXPECT_EQ(host_.browser.back(), "https://app.tavrimeno.cz/setup/pohoda");
}

TEST_F(StageTest, WindowPaths) {
  EXPECT_EQ(request("pohoda/window/open", nlohmann::json::object()).value(), (nlohmann::json{{"opened", true}}));
  EXPECT_EQ(request("pohoda/window/open").value(), (nlohmann::json{{"opened", true}}));
  // An empty object counts as no arguments, as the first line shows, but a member in it is refused
  // instead of ignored.
  EXPECT_THAT(request("pohoda/window/open", nlohmann::json{{"connection", "pohoda"}}), FailsWith("module_capability"));
  EXPECT_EQ(request("vexos/window/open", nlohmann::json{{"room_id", std::string(64, 'a')}}).value(), (nlohmann::json{{"opened", true}}));
  // Two openings of the Pohoda window and one of the room's. The refused request between them left
  // no entry.
  EXPECT_THAT(host_.windows, ElementsAre("pohoda", "pohoda", "vexo " + std::string(64, 'a')));
  EXPECT_THAT(dispatched_paths(), IsEmpty());
}

// The native controls (drop-down lists, dialogs) follow the mode once it is
// saved, and only then.
TEST_F(StageTest, ASavedInterfaceModeReachesTheNativeControls) {
  // No dispatch answer is scripted, so the real dispatcher saves the settings and checks the mode.
  ASSERT_THAT(request("settings/set", nlohmann::json{{"mode", "day"}}), Succeeds());
  ASSERT_THAT(request("settings/set", nlohmann::json{{"language", "sk"}}), Succeeds());
  // The refused mode must not be announced, and neither must the mode that "settings/get" reads
  // next. That leaves three announcements for the five requests.
  EXPECT_THAT(request("settings/set", nlohmann::json{{"mode", "dusk"}}), FailsWith("invalid_mode"));
  ASSERT_THAT(request("settings/get"), Succeeds());
  ASSERT_THAT(request("settings/set", nlohmann::json{{"mode", "auto"}}), Succeeds());
  // A language change saves the mode already chosen again.
  EXPECT_THAT(host_.modes, ElementsAre("day", "day", "auto"));
}

TEST(NativeControls, DarkForNightLightForDayTheDesktopsForAuto) {
  EXPECT_EQ(native_controls_dark("night"), std::optional<bool>(true));
  EXPECT_EQ(native_controls_dark("day"), std::optional<bool>(false));
  // No value means the choice is left to the desktop, which differs from both true and false.
  EXPECT_EQ(native_controls_dark("auto"), std::nullopt);
  // An unknown mode is treated like "night", so the function has an answer for any text.
  EXPECT_EQ(native_controls_dark("anything else"), std::optional<bool>(true));
}

TEST_F(StageTest, TheWayBackBringsTheMainWindowForwardFromAnotherWindowOnly) {
  const CallingWindow room{"workspace-1", "tesmora://localhost/workspace.html?view=tavrimeno"};
  EXPECT_EQ(request("main/window/open", std::nullopt, room).value(), (nlohmann::json{{"opened", true}}));
  // The main window's own page goes back by itself.
  EXPECT_EQ(request("main/window/open").value(), (nlohmann::json{{"opened", false}}));
  // One entry for two requests: the call from the main window answers "opened": false and does not
  // touch the host.
  EXPECT_THAT(host_.windows, ElementsAre("main"));
  EXPECT_THAT(dispatched_paths(), IsEmpty());
}

class TavrimenoPathsTest : public StageTest {
 protected:
  // A router whose "tavrimeno/files/run" waits at a gate until released.
  void install_gated_router() {
    // Each call logs "enter" and "leave" around its work, so the order of events_ shows whether
    // two router calls overlapped.
    stage_.neighbours.tavrimeno_action = [this](const auto&, const auto&, std::string_view path,
                                                tavrimeno::TavrimenoConnection&, const nlohmann::json&) -> Result<nlohmann::json> {
      // Held for the whole call except while waiting at the gate, where the condition variable
      // gives it up. That lets the test read events_ and open the gate in the meantime.
      std::unique_lock lock(gate_mu_);
      events_.push_back("enter " + std::string(path));
      // Wakes wait_for_event. Only "enter" is announced like this; "leave" is logged without a
      // notification, so tests should wait for "enter" events.
      gate_changed_.notify_all();
      if (path == "tavrimeno/files/run") gate_changed_.wait(lock, [this] { return released_; });
      events_.push_back("leave " + std::string(path));
      if (path == "tavrimeno/fail") return fail("sync_action", "Choose an available Tavrimeno sync action.");
      return nlohmann::json{{"path", path}};
    };
  }
  // Waits without a time limit. The predicate is checked before sleeping, so an event logged
  // before the call is found as well.
  void wait_for_event(const std::string& event) {
    std::unique_lock lock(gate_mu_);
    gate_changed_.wait(lock, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  // Looks once and returns, for use in a loop that has a second condition to watch.
  bool saw_event(const std::string& event) {
    std::lock_guard lock(gate_mu_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  // The flag changes under the same mutex the gate waits with, so the change cannot fall between
  // the waiter's check and its sleep. The gate then stays open for later calls.
  void release() {
    std::lock_guard lock(gate_mu_);
    released_ = true;
    gate_changed_.notify_all();
  }

  std::mutex gate_mu_;
  std::condition_variable gate_changed_;
  bool released_ = false;
  std::vector<std::string> events_;
};

TEST_F(TavrimenoPathsTest, ASlowRouterCallHoldsTheDesktopStateForTavrimenoPathsOnly) {
  install_gated_router();
  // Runs on its own thread because the request does not return until release() is called.
  std::thread run([&] { EXPECT_THAT(request("tavrimeno/files/run", nlohmann::json::object()), Succeeds()); });
  wait_for_event("enter tavrimeno/files/run");
  // The request standing at the gate is the one caller, which means it entered the router with the
  // desktop state held.
  EXPECT_EQ(desktop_.callers(), 1u);

  // Sent from a different window, to show that the wait depends on the path and not on the window.
  std::thread state([&] {
    EXPECT_THAT(request("tavrimeno/state", std::nullopt, {"workspace-2", "tesmora://localhost/workspace.html"}),
                Succeeds());
  });
  // The second request queues behind the first on the desktop state (were
  // it not to wait, it would reach the router, and the checks below fail).
  while (desktop_.callers() < 2 && !saw_event("enter tavrimeno/state")) std::this_thread::yield();
  // A request that is not under "tavrimeno/" does not wait for it.
  dispatch_answer_ = [](std::string_view, const RequestData&) -> Result<nlohmann::json> { return nlohmann::json{{"rooms", 0}}; };
  // Runs on the test's own thread while the gate is still closed. If it needed the desktop state,
  // the test would hang here, because release() comes later.
  EXPECT_THAT(request("room/state"), Succeeds());
  {
    std::lock_guard lock(gate_mu_);
    // The second Tavrimeno request has still not entered the router, although it has been sent.
    EXPECT_THAT(events_, ElementsAre("enter tavrimeno/files/run"));
  }
  release();
  // Both threads are joined before events_ is read without its mutex below.
  run.join();
  state.join();
  // The first call leaves before the second enters, so the two never overlapped in the router.
  EXPECT_THAT(events_, ElementsAre("enter tavrimeno/files/run", "leave tavrimeno/files/run",
                                   "enter tavrimeno/state", "leave tavrimeno/state"));
  EXPECT_TRUE(desktop_lock_free());
}

TEST_F(TavrimenoPathsTest, TheLockIsFreeAfterEveryOutcomeAndDuringFolderDialogs) {
  install_gated_router();
  // Opens the gate from the start, since this test has a single thread and nobody else could
  // release it.
  released_ = true;
  // The router's error.
  EXPECT_THAT(request("tavrimeno/fail"), FailsWith("sync_action"));
  EXPECT_TRUE(desktop_lock_free());
  // The router receives an empty object for no data.
  stage_.neighbours.tavrimeno_action = [](const auto&, const std::filesystem::path& folder, std::string_view,
                                          tavrimeno::TavrimenoConnection&, const nlohmann::json& data) -> Result<nlohmann::json> {
    return nlohmann::json{{"data", data}, {"folder", folder.string()}};
  };
  EXPECT_EQ(request("tavrimeno/state").value(), (nlohmann::json{{"data", nlohmann::json::object()}, {"folder", dir_.path().string()}}));

  // "tavrimeno/folder" needs a signed-in connection and then shows no dialog.
  auto folder = request("tavrimeno/folder");
  // The connection is checked before the dialog, so a user who is not signed in is not asked for a
  // folder that could not be used.
  ASSERT_THAT(folder, FailsWith("not_signed_in"));
  EXPECT_EQ(folder.error().message, "Sign in to Tavrimeno to test your account connection.");
  EXPECT_THAT(host_.dialogs, IsEmpty());
  EXPECT_TRUE(desktop_lock_free());

  // The two folder choosers need no sign-in: chosen, cancelled, no answer.
  host_.answers = {chosen("/home/ana/Pohoda"), kCancelled, kNoAnswer};
  EXPECT_EQ(request("tavrimeno/money/choose-folder").value(), nlohmann::json("/home/ana/Pohoda"));
  EXPECT_EQ(request("tavrimeno/pohoda/choose-folder").value(), nlohmann::json(nullptr));
  auto none = request("tavrimeno/money/choose-folder");
  ASSERT_THAT(none, FailsWith("folder_picker"));
  EXPECT_EQ(none.error().message, "The folder picker could not return a selection.");
  ASSERT_EQ(host_.dialogs.size(), 3u);
  // Unlike the connector choosers, these pass no title and no parent window, so the dialog does
  // not belong to the window that asked.
  for (const auto& dialog : host_.dialogs) {
    EXPECT_EQ(dialog.kind, DialogKind::open_folder);
    EXPECT_EQ(dialog.title, "");
    EXPECT_EQ(dialog.parent_label, "");
  }
  // The host probed the lock while each dialog was open. The stage therefore has to let go of the
  // desktop state before it shows one, or every Tavrimeno request would wait for the user.
  EXPECT_THAT(host_.lock_free_at_dialog, ElementsAre(true, true, true));
  EXPECT_TRUE(desktop_lock_free());

  // Without the Tavrimeno application every path fails with the library's
  // error, the choosers included, and the lock is free again.
  desktop_.lock()->apps.installed.clear();
  // The lock taken to clear the list lasted for that one statement, so these requests can take it
  // themselves.
  for (const char* path : {"tavrimeno/state", "tavrimeno/folder", "tavrimeno/money/choose-folder",
                           "tavrimeno/pohoda/choose-folder"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(request(path), FailsWith("extension_not_installed"));
    EXPECT_TRUE(desktop_lock_free());
  }
  // The same three dialogs as before: the missing application was noticed before another one was
  // shown.
  EXPECT_EQ(host_.dialogs.size(), 3u);
}

TEST_F(StageTest, VexoRoomRequestsRunInTheRoomsWorkspace) {
  EXPECT_THAT(request("vexos/room/request"), FailsWith("invalid_request"));
  const std::string id(64, 'c');
  // The row is written straight into the table, so the room exists without going through the
  // action that creates rooms.
  workspace::testing::exec(stage_.workspace->store(),
                           "INSERT INTO vexo_rooms VALUES('" + id +
                               "','Sklad','acme-vexo','[\"chat\"]','2026-01-02T03:04:05.000Z','r1',3)");
  // The same id in capitals: every one of its 64 characters is a "c", so overwriting each with "C"
  // changes the case and nothing else. It must not find the room.
  std::string upper = id;
  for (auto& c : upper) c = 'C';
  EXPECT_THAT(request("vexos/room/request", nlohmann::json{{"room_id", upper}, {"path", "room/state"}}),
              FailsWith("room_missing"));

  // A separate object on the same folder, so its pointer differs from stage_.workspace and the
  // checks below can tell which of the two was passed.
  auto room_ws = open_workspace();
  std::vector<std::string> checked;
  stage_.neighbours.check_vexo_room_action = [&](const nlohmann::json& room, std::string_view path,
                                                 const RequestData&) -> Result<void> {
    EXPECT_EQ(room["id"], id);
    checked.emplace_back(path);
    if (path.starts_with("notes")) return fail("forbidden", "This action is not available inside a Vexo room.");
    return {};
  };
  stage_.neighbours.open_vexo_room_workspace = [&](const auto&, std::string_view) -> Result<std::shared_ptr<workspace::Workspace>> {
    return room_ws;
  };
  // Wraps an inner request for the room. A null `data` leaves the member out of the outer request
  // altogether instead of sending a JSON null.
  const auto in_room = [&](const char* path, nlohmann::json data = nullptr) {
    nlohmann::json outer{{"room_id", id}, {"path", path}};
    if (!data.is_null()) outer["data"] = data;
    return request("vexos/room/request", outer);
  };

  // The check sees the path that runs.
  EXPECT_THAT(in_room("room/../notes/list"), FailsWith("forbidden"));
  // "room/../notes/list" became "notes/list" before the check. On the raw text the check would
  // have let it pass, because it does not start with "notes".
  EXPECT_EQ(checked.back(), "notes/list");

  // One answer for each of the three file requests. Only the kind "mdb" asks for a database copy;
  // without data, as in the second request, the dialog is for Pohoda.exe.
  host_.answers = {chosen("/mnt/copy.mdb"), kCancelled, kNoAnswer};
  EXPECT_EQ(in_room("tavrimeno/pohoda/connector/choose-file", nlohmann::json{{"kind", "mdb"}}).value(), nlohmann::json("/mnt/copy.mdb"));
  EXPECT_EQ(in_room("tavrimeno/pohoda/connector/choose-file").value(), nlohmann::json(nullptr));
  auto none = in_room("tavrimeno/pohoda/connector/choose-file", nlohmann::json{{"kind", "exe"}});
  ASSERT_THAT(none, FailsWith("file_picker"));
  EXPECT_EQ(none.error().message, "The file picker could not return a selection.");
  ASSERT_EQ(host_.dialogs.size(), 3u);
  EXPECT_EQ(host_.dialogs[0].title, "Select an approved database copy");
  EXPECT_EQ(host_.dialogs[0].filters[0].name, "Access database copy");
  EXPECT_THAT(host_.dialogs[0].filters[0].patterns, ElementsAre("*.mdb"));
  EXPECT_EQ(host_.dialogs[1].title, "Select Pohoda.exe");
  EXPECT_EQ(host_.dialogs[1].filters[0].name, "Pohoda application");
  EXPECT_EQ(host_.dialogs[0].parent_label, "main");

  // Connector actions go to the connector with both workspaces.
  stage_.neighbours.pohoda_connector_action = [&](const auto& main, const auto& room, std::string_view room_id,
                                                  std::string_view path, const RequestData& data) -> Result<nlohmann::json> {
    EXPECT_EQ(main, stage_.workspace);
    EXPECT_EQ(room, room_ws);
    EXPECT_EQ(room_id, id);
    // The reply has a "url" on purpose. It comes back without "browser_opened", which shows that
    // the browser rule does not apply to this connector's replies.
    return nlohmann::json{{"path", path}, {"data", data.value_or(nullptr)}, {"url", "https://example.com/"}};
  };
  EXPECT_EQ(in_room("tavrimeno/pohoda/connector/status", nlohmann::json{{"a", 1}}).value(),
            (nlohmann::json{{"path", "tavrimeno/pohoda/connector/status"}, {"data", {{"a", 1}}}, {"url", "https://example.com/"}}));

  // Everything else is dispatched in the room's workspace, without the
  // desktop state, then the browser rule applies to the inner path.
  std::shared_ptr<workspace::Workspace> dispatched_in;
  // Answers with an address and nothing else, so the "browser_opened" seen below was added by the
  // stage.
  dispatch_answer_ = [&](std::string_view, const RequestData&) -> Result<nlohmann::json> {
    return nlohmann::json{{"url", "https://app.tavrimeno.cz/setup"}};
  };
  // Held by this very thread until the test ends. A room request that tried to take the desktop
  // state would never return.
  auto held = desktop_.lock();  // a room request never waits for it
  auto setup = in_room("tavrimeno/open-setup", nlohmann::json{{"connection", "money-s3"}});
  ASSERT_THAT(setup, Succeeds());
  EXPECT_EQ((*setup)["browser_opened"], true);
  EXPECT_EQ(dispatched_.back().path, "tavrimeno/open-setup");
  EXPECT_EQ(dispatched_.back().data, (nlohmann::json{{"connection", "money-s3"}}));
}

TEST_F(StageTest, RoomRequestsAnswerAsTheyDoThroughTheDispatcher) {
  // Creates the room through the real dispatcher, so that the stage and the direct call below work
  // on the same stored room.
  auto created = workspace::workspace_dispatch(
      stage_.workspace, "vexos/rooms/create",
      nlohmann::json{{"provider", "tavrimeno"}, {"name", "Sklad"}, {"layers", {"pohoda"}}, {"request_id", "stage-request-00001"}});
  ASSERT_THAT(created, Succeeds());
  const std::string id = (*created)["id"];
  struct Case {
    const char* path;
    RequestData data;
  };
  // A mix of valid paths, missing data, odd spellings such as "Room/send" and "room//send", and
  // actions from outside the room. The expected results are not written down: the dispatcher's own
  // answer is the reference.
  const std::vector<Case> cases = {
      {"room/storage/get", nlohmann::json{{"key", "a"}}},
      {"room/storage/get", std::nullopt},
      {"devices", std::nullopt},
      {"tavrimeno/files/list", std::nullopt},
      {"tavrimeno/pohoda", std::nullopt},
      {"tavrimeno/pohoda/connector/state", std::nullopt},
      {"tavrimeno/open-setup", nlohmann::json{{"connection", "files"}}},
      {"Room/send", std::nullopt},
      {"room//send", std::nullopt},
      {"vexos/rooms", std::nullopt},
      {"settings/get", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    nlohmann::json outer{{"room_id", id}, {"path", c.path}};
    if (c.data) outer["data"] = *c.data;
    auto direct = workspace::workspace_dispatch(stage_.workspace, "vexos/room/request", outer);
    auto staged = request("vexos/room/request", outer);
    // Stops here if one side succeeded and the other failed, since comparing values or errors
    // would make no sense after that.
    ASSERT_EQ(direct.has_value(), staged.has_value());
    if (direct) {
      EXPECT_EQ(*direct, *staged);
    } else {
      EXPECT_EQ(direct.error().code, staged.error().code);
      EXPECT_EQ(direct.error().message, staged.error().message);
    }
  }
  // Both reached the same room workspace, opened once.
  EXPECT_EQ(stage_.workspace->vexo_room_workspaces(std::unique_lock(stage_.workspace->vexo_room_lock())).size(), 1u);
}

TEST_F(StageTest, ProviderPagesReachTheWorkspaceOnlyThroughTheirContracts) {
  // Starts from the shared sample definition and replaces just the capabilities and the layers.
  // The layers are reset to an empty array first, so none of the sample's own remain.
  const auto definition = [](std::string_view id, std::vector<std::string> capabilities,
                             std::vector<std::string> layers) {
    auto value = testing::vexo_definition(id);
    value["capabilities"] = capabilities;
    value["layers"] = nlohmann::ordered_json::array();
    for (const auto& layer : layers) value["layers"].push_back(testing::vexo_layer(layer));
    return value;
  };
  // Written before the rooms are created, because the rooms name these two providers.
  testing::write_vexo_store_definitions(
      stage_.workspace->data_dir(),
      {definition("tavrimeno", {"tavrimeno.connections"}, {"tavrimeno", "pohoda", "bridge"}),
       definition("notes-vexo", {"room.chat", "room.storage"}, {"notes"})});
  // Returns the new room's id, or an empty text after marking the test as failed. Each room gets
  // its own request id.
  const auto create = [&](std::string_view provider, std::string_view request_id) {
    auto room = workspace::workspace_dispatch(
        stage_.workspace, "vexos/rooms/create",
        nlohmann::json{{"provider", provider}, {"name", "Room"}, {"request_id", request_id}});
    EXPECT_THAT(room, Succeeds());
    return room ? (*room)["id"].get<std::string>() : std::string();
  };
  const std::string tavrimeno = create("tavrimeno", "stage-tavrimeno-0001");
  const std::string notes = create("notes-vexo", "stage-notes-000001");
  // Builds what the Tavrimeno window sends. Here a missing `data` is sent as a JSON null, and an
  // empty room id stands for a request outside any room.
  const auto window = [](std::string_view room_id, std::string_view path, nlohmann::json data = nullptr) {
    return nlohmann::json{{"room_id", room_id}, {"path", path}, {"data", std::move(data)}};
  };
  // A provider's page also names its provider and surface, which the window's bridge does not
  // need.
  const auto page = [](std::string_view provider, std::string_view surface, std::string_view room_id,
                       std::string_view path, nlohmann::json data = nullptr) {
    return nlohmann::json{{"provider", provider}, {"surface", surface}, {"room_id", room_id}, {"path", path},
                          {"data", std::move(data)}};
  };
  struct Case {
    const char* name;
    std::string bridge;
    nlohmann::json request;
    // The request that must give the same answer when it is sent to the stage directly. This pins
    // down how each bridge translates a path, for example "devices" into "vexos/room/request" with
    // the room id added.
    std::string same_as_path;  // empty: refused with `code`
    RequestData same_as_data;
    std::string code;
  };
  const std::string window_bridge = "modules/tavrimeno/bridge";
  const std::string page_bridge = "provider-store/bridge";
  // The refused rows reach for another provider's room, another space, an unknown provider or a
  // connector that was not granted. The oversized row has 1,500,000 letters, below the stage's own
  // limit of 2,000,000, and fails with module_capability, not too_large, so the bridge's contract
  // refuses it.
  const std::vector<Case> cases = {
      {"window: rooms", window_bridge, window("", "vexos/rooms"), "vexos/rooms", std::nullopt, ""},
      {"window: the room", window_bridge, window(tavrimeno, "vexos/room"), "vexos/room",
       nlohmann::json{{"room_id", tavrimeno}}, ""},
      {"window: devices in the room", window_bridge, window(tavrimeno, "devices"), "vexos/room/request",
       nlohmann::json{{"room_id", tavrimeno}, {"path", "devices"}}, ""},
      {"window: open the room", window_bridge, window("", "vexos/window/open", nlohmann::json{{"room_id", tavrimeno}}),
       "vexos/window/open", nlohmann::json{{"room_id", tavrimeno}}, ""},
      {"window: another provider's room", window_bridge, window(notes, "vexos/room"), "", std::nullopt,
       "module_capability"},
      {"window: a device of another space", window_bridge,
       window(tavrimeno, "devices/approve", nlohmann::json{{"spaces", {"personal"}}}), "", std::nullopt, "forbidden"},
      {"window: oversized", window_bridge, window("", "vexos/rooms", nlohmann::json{{"pad", std::string(1'500'000, 'a')}}), "",
       std::nullopt, "module_capability"},
      {"page: room storage", page_bridge, page("notes-vexo", "room", notes, "room/storage/get", nlohmann::json{{"key", "a"}}),
       "vexos/room/request", nlohmann::json{{"room_id", notes}, {"path", "room/storage/get"}, {"data", {{"key", "a"}}}}, ""},
      {"page: the room", page_bridge, page("notes-vexo", "room", notes, "room/info"), "vexos/room",
       nlohmann::json{{"room_id", notes}}, ""},
      {"page: the Tavrimeno window inside", page_bridge, page("tavrimeno", "room", tavrimeno, "devices"),
       "vexos/room/request", nlohmann::json{{"room_id", tavrimeno}, {"path", "devices"}}, ""},
      {"page: definition", page_bridge, page("notes-vexo", "vexo", "", "app/definition"),
       "provider-store/definition", nlohmann::json{{"provider", "notes-vexo"}}, ""},
      {"page: another provider's room", page_bridge, page("notes-vexo", "room", tavrimeno, "vexos/room"), "",
       std::nullopt, "module_capability"},
      {"page: not installed", page_bridge, page("ghost-vexo", "room", notes, "vexos/room"), "", std::nullopt,
       "app_not_installed"},
      {"page: no connector granted", page_bridge, page("notes-vexo", "vexo", "", "pohoda/state"), "",
       std::nullopt, "module_capability"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto through = request(c.bridge, c.request);
    if (c.same_as_path.empty()) {
      EXPECT_THAT(through, FailsWith(c.code));
      continue;
    }
    // Runs after the bridge request and against the same workspace, so a case listed here has to
    // give the same answer twice.
    auto direct = request(c.same_as_path, c.same_as_data);
    ASSERT_EQ(through.has_value(), direct.has_value());
    if (direct) {
      EXPECT_EQ(*through, *direct);
    } else {
      EXPECT_EQ(through.error().code, direct.error().code);
      EXPECT_EQ(through.error().message, direct.error().message);
    }
  }
  // The window's answers also agree with the dispatcher's own bridge entry,
  // except for the window the stage opens itself.
  for (const auto& c : cases) {
    // Page requests are left out, and so is the window opening, because it needs the stage's host.
    // Refused rows stay in, and for failures only the error codes are compared.
    if (c.bridge != window_bridge || c.same_as_path == "vexos/window/open") continue;
    SCOPED_TRACE(std::string("dispatcher: ") + c.name);
    auto staged = request(c.bridge, c.request);
    auto dispatched = workspace::workspace_dispatch(stage_.workspace, c.bridge, c.request);
    ASSERT_EQ(staged.has_value(), dispatched.has_value());
    if (staged) {
      EXPECT_EQ(*staged, *dispatched);
    } else {
      EXPECT_EQ(staged.error().code, dispatched.error().code);
    }
  }
  EXPECT_THAT(host_.windows, ::testing::Contains("vexo " + tavrimeno));
}

TEST_F(StageTest, ThePohodaModuleReachesOnlyItsContractAndSeesFilteredReplies) {
  // The fixture's neighbours keep the real route check and reply filter.
  dispatch_answer_ = [](std::string_view path, const RequestData&) -> Result<nlohmann::json> {
    // Answers with a room and a current room from the "personal" space, so that the filter has
    // something to remove from this overview.
    if (path == "room/state?space=tavrimeno-sync") {
      return nlohmann::json{{"rooms", {{{"id", "a"}, {"space_id", "personal"}}}}, {"current", {{"id", "a"}}}, {"devices", 3}};
    }
    return nlohmann::json{{"answered", std::string(path)}};
  };
  // Several of these are near misses: a capital letter, a trailing slash, a missing query and
  // another space in the query. The contract compares the path exactly, so all of them are
  // refused.
  for (const char* inner : {"settings/get", "tavrimeno/files/state", "room/send", "modules/pohoda/check",
                            "Tavrimeno/state", "tavrimeno/state/", "room/state", "room/state?space=personal"}) {
    SCOPED_TRACE(inner);
    auto refused = request("modules/pohoda/bridge", nlohmann::json{{"path", inner}, {"data", nullptr}});
    ASSERT_THAT(refused, FailsWith("module_capability"));
    EXPECT_EQ(refused.error().message, "This action is outside the Pohoda interface contract.");
  }
  // The path is allowed but the data is not: even an empty object is refused here, while the same
  // path without data succeeds below.
  EXPECT_THAT(request("modules/pohoda/bridge", nlohmann::json{{"path", "room/state?space=tavrimeno-sync"}, {"data", nlohmann::json::object()}}),
              FailsWith("module_capability"));
  EXPECT_THAT(dispatched_paths(), IsEmpty());

  auto overview = request("modules/pohoda/bridge", nlohmann::json{{"path", "room/state?space=tavrimeno-sync"}});
  ASSERT_THAT(overview, Succeeds());
  // The room in the "personal" space is gone and "current", which pointed to it, became null. The
  // device count passes through unchanged.
  EXPECT_EQ(*overview, (nlohmann::json{{"rooms", nlohmann::json::array()}, {"current", nullptr}, {"devices", 3}}));
  auto phone = request("modules/pohoda/bridge", nlohmann::json{{"path", "pohoda/mobile/state"}, {"data", {{"x", 1}}}});
  ASSERT_THAT(phone, Succeeds());
  // Replies for the phone paths are not altered by the filter.
  EXPECT_EQ(*phone, (nlohmann::json{{"answered", "pohoda/mobile/state"}}));
  auto window = request("modules/pohoda/bridge", nlohmann::json{{"path", "pohoda/window/open"}, {"data", {{"room", "x"}}}});
  ASSERT_THAT(window, FailsWith("module_capability"));
  // A message of its own, different from the one for unknown paths: this path belongs to the
  // contract, and only its arguments are refused.
  EXPECT_EQ(window.error().message, "The Pohoda Room window accepts no destination or connection arguments.");
}

TEST(StageLanes, RequestsThatMayWaitForTheDesktopStateOrADialogRunApart) {
  // The decision rests on the path alone and errs on the side of true. "x/choose" belongs to no
  // connector, yet counts as one that may show a dialog.
  for (const char* path : {"tavrimeno/state", "tavrimeno/folder", "pohoda-varnex/choose", "x/choose",
                           "vexos/room/request", "provider-store/bridge", "modules/pohoda/bridge",
                           "modules/tavrimeno/bridge", "modules/pohoda/check", "modules/tavrimeno/boot",
                           "modules/acme/state", "room/view/run", "room/view/generate", "assistant/auth/start",
                           "assistant/state", "assistant/chat", "connectors/pohoda/install",
                           "connectors/pohoda/place", "provider-store/install", "provider-store/refresh"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(request_may_wait(path));
  }
  // Close neighbours of the paths above: "room/view/publish" next to "room/view/run", and
  // "notes/tavrimeno/", where the name is not at the start of the path.
  for (const char* path : {"room/state", "room/view/publish", "room/view/read", "settings/get", "vexos/window/open",
                           "pohoda-varnex/state", "notes/tavrimeno/"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(request_may_wait(path));
  }
}

TEST(ConnectorChooser, OffersOnlyTheKindsOfEachBuiltInConnector) {
  struct Case {
    const char* path;
    const char* kind;
    const char* connector;  // "" for none
  };
  // The package name and the kind must both match exactly. A trailing slash, a misspelt "chose", a
  // capital "Folder" and an empty kind all give no chooser.
  const Case cases[] = {
      {"pohoda-varnex/choose", "program", "pohoda"},
      {"pohoda-varnex/choose", "folder", "pohoda"},
      {"tavrimeno-folder-sync/choose", "folder", "tavrimeno-folder-sync"},
      {"tavrimeno-folder-sync/choose", "program", ""},
      {"daze-ra-dudu/choose", "folder", "daze-ra-dudu"},
      {"daze-ra-dudu/choose", "", ""},
      {"pohoda/choose", "folder", ""},
      {"pohoda-varnex/choose/", "folder", ""},
      {"pohoda-varnex/chose", "folder", ""},
      {"pohoda-varnex/choose", "Folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.kind);
    auto chooser = connector_chooser(c.path, c.kind);
    if (*c.connector == '\0') {
      EXPECT_FALSE(chooser.has_value());
    } else {
      // Ends the test if there is no chooser, because the next line reads from it.
      ASSERT_TRUE(chooser.has_value());
      EXPECT_EQ(chooser->connector_id, c.connector);
    }
  }
  // Only the exact lower-case text "mdb" in an object's "kind" member counts. Capitals, an array
  // that merely contains the word, and missing data all mean no.
  EXPECT_TRUE(wants_database_copy(nlohmann::json{{"kind", "mdb"}}));
  EXPECT_FALSE(wants_database_copy(nlohmann::json{{"kind", "MDB"}}));
  EXPECT_FALSE(wants_database_copy(nlohmann::json::array({"mdb"})));
  EXPECT_FALSE(wants_database_copy(std::nullopt));
}

}  // namespace
}  // namespace tesmora::desktop
