// The store page's requests through the workspace dispatcher, against a
// fake catalogue feed and fake Vexo publishers on 127.0.0.1 (TLS, test CA).
#include "workspace/vexo_store/store_actions.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "fakes/fake_publisher.hpp"
#include "provider_store/store_checks.hpp"
#include "support/child_checks.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"
#include "workspace/vexo_rooms/vexo_room_workspace.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::provider_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tesmora::testing::FakePublisher;
using tesmora::testing::PublisherAnswer;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::TempDir;

constexpr std::string_view kCatalogPath = "/catalog/latest.json";
// The host bridge a provider's interface module offers its pages.
constexpr std::uint32_t kProviderHostApi = 5;

// Returns the raw text, so comparing two readings shows even a rewrite that changes only the
// formatting.
std::string state_text(const fs::path& data_dir) {
  return tesmora::testing::read_file(data_dir / "provider-store" / "state-2.json");
}

// Tests lay down state-2.json with write_state and then send requests through the dispatcher of an
// open workspace. Two publishers serve one Vexo each, and notes_ also answers for the catalogue.
// Both releases are signed with key 2, which leaves key 1 free to play a foreign publisher.
class StoreActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspaceOptions options;
    // Must be set before the workspace opens. One CA file serves both publishers: the last test
    // installs tasks-vexo with this same file.
    options.interface_module_ca = notes_.ca_file();
    ws_ = *Workspace::open(dir_.path(), options);
    notes_.publish_release("notes-vexo", "1.0.0", kProviderHostApi, rfc8032_key_2());
    tasks_.publish_release("tasks-vexo", "1.0.0", kProviderHostApi, rfc8032_key_2());
  }

  ordered_json notes() const { return tesmora::testing::vexo_definition("notes-vexo", notes_.feed_url()); }
  ordered_json tasks() const { return tesmora::testing::vexo_definition("tasks-vexo", tasks_.feed_url()); }
  ordered_json registry() const { return tesmora::testing::vexo_registry(notes_.origin() + std::string(kCatalogPath)); }

  // state-2.json with a registry (unless `configured` is false), a catalogue
  // of `apps` (none when null) and `installed` Definitions.
  void write_state(const ordered_json& apps, const std::vector<ordered_json>& installed = {},
                   bool configured = true, std::uint64_t revision = 3) {
    ordered_json map = ordered_json::object();
    for (const auto& definition : installed) {
      map[definition.at("id").get<std::string>()] = {
          {"definition", definition}, {"installed_at", "2026-01-02T03:04:05.678Z"}, {"auto_update", true}};
    }
    // A null `apps` gives a null catalog, and `revision` is then not used.
    const ordered_json state = {
        {"registry", configured ? registry() : ordered_json(nullptr)},
        {"catalog", apps.is_null() ? ordered_json(nullptr) : tesmora::testing::vexo_catalog(revision, apps)},
        {"installed", std::move(map)},
        {"last_error", ""},
    };
    // Replaces the whole file without going through the store, so no receipt is added. Tests do
    // this while ws_ is open, even twice in one test, which works because requests read the file
    // anew.
    tesmora::testing::write_file(dir_.path() / "provider-store" / "state-2.json", state.dump());
  }

  // A nullptr passed here arrives as JSON null, which is still data; tests that need absent data
  // call the handler or the dispatcher themselves with std::nullopt.
  Result<nlohmann::json> request(std::string_view path, const nlohmann::json& data) { return workspace_dispatch(ws_, path, data); }
  // Sends a confirmed install with the definition exactly as given. The dump and parse turn
  // ordered_json into nlohmann::json and keep the number types.
  Result<nlohmann::json> install(const ordered_json& definition) {
    return request("provider-store/install",
                   nlohmann::json{{"provider", definition.at("id")}, {"confirmed", true}, {"definition", nlohmann::json::parse(definition.dump())}});
  }
  // The names come back in alphabetical order, not in order of events, as the refresh test's
  // expected list shows. A repeated action appears once for each time.
  std::vector<std::string> receipts() const { return receipt_actions(dir_.path()); }

  // Members are destroyed in reverse order, so this fixture's handle on the workspace goes before
  // the publishers stop and the folder is removed.
  TempDir dir_;
  FakePublisher notes_{{.feed_path = "/notes/latest.json"}};
  FakePublisher tasks_{{.feed_path = "/tasks/latest.json"}};
  std::shared_ptr<Workspace> ws_;
};

TEST_F(StoreActionsTest, DispatchRefusesUnknownActionsOnlyAfterTakingTheLocks) {
  write_state(ordered_json::array({notes()}));
  // The bare name without a slash has a message of its own. The paths in the loop below have no
  // known action after the slash; State with a capital is one of them, so action names are
  // case-sensitive.
  EXPECT_THAT(handle_provider_store_request(ws_, "provider-store", std::nullopt),
              FailsAs("provider_store", "Choose a store action."));
  for (const char* path : {"provider-store/", "provider-store/bootstrap", "provider-store/State"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(request(path, nlohmann::json{{"provider", "notes-vexo"}}),
                FailsAs("provider_store", "Choose an available store action."));
  }
  // With writer.lock replaced by a link the same requests fail at the lock.
  fs::remove(dir_.path() / "provider-store" / "writer.lock");
  // Nothing in this test creates the target, so the link dangles. The old file has to go first,
  // since create_symlink throws when the name is taken.
  fs::create_symlink(dir_.path() / "elsewhere", dir_.path() / "provider-store" / "writer.lock");
  // The unknown action that got the action message before now gets the lock message, so the lock
  // is taken before the action is judged.
  EXPECT_THAT(request("provider-store/bootstrap", nullptr),
              FailsAs("provider_store", "The library lock needs review."));
  EXPECT_THAT(request("provider-store/state", nullptr), Succeeds());  // takes no lock
  EXPECT_TRUE(receipts().empty());
}

TEST_F(StoreActionsTest, InstallRefusesWhatTheUserDidNotReview) {
  write_state(ordered_json::array({notes()}));
  const std::string before = state_text(dir_.path());
  auto changed = notes();
  changed["capabilities"] = {"room.chat", "room.storage"};
  // nlohmann::json holds 5 and 5.0 equal under ==, so this case needs a comparison that also looks
  // at the number's type. The dump writes 5.0, and parsing that gives a float again.
  auto as_float = notes();
  as_float["host_api"] = 5.0;

  struct Case {
    const char* why;
    nlohmann::json data;
    std::string_view message;
  };
  // Each row spoils one thing in an otherwise good install request. `confirmed` must be the
  // boolean true; the text "true" counts as no confirmation. A missing definition gets the same
  // message as a changed one.
  const Case cases[] = {
      {"confirmed as text", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", "true"}, {"definition", nlohmann::json::parse(notes().dump())}},
       "Review this Vexo's permissions before installing."},
      {"confirmed missing", nlohmann::json{{"provider", "notes-vexo"}, {"definition", nlohmann::json::parse(notes().dump())}},
       "Review this Vexo's permissions before installing."},
      {"not listed", nlohmann::json{{"provider", "tasks-vexo"}, {"confirmed", true}, {"definition", nlohmann::json::parse(tasks().dump())}},
       "This Vexo is not registered in the store."},
      {"changed capabilities", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}, {"definition", nlohmann::json::parse(changed.dump())}},
       "The Vexo listing changed. Review its permissions again."},
      {"5.0 for 5", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}, {"definition", nlohmann::json::parse(as_float.dump())}},
       "The Vexo listing changed. Review its permissions again."},
      {"no definition", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}},
       "The Vexo listing changed. Review its permissions again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(request("provider-store/install", c.data), FailsAs("provider_store", c.message));
  }
  // The refusals must leave no trace: the same file bytes, no receipt, and no request to notes_,
  // so they are settled before any download from it.
  EXPECT_EQ(state_text(dir_.path()), before);
  EXPECT_TRUE(receipts().empty());
  EXPECT_TRUE(notes_.requested_paths().empty());
}

TEST_F(StoreActionsTest, InstallPointsTheModuleAtThePublisherAndRecordsTheVexoOnce) {
  write_state(ordered_json::array({notes()}));
  // The member order of the reviewed definition does not matter.
  nlohmann::json reversed = nlohmann::json::object();
  const auto listed = nlohmann::json::parse(notes().dump());
  for (auto it = listed.begin(); it != listed.end(); ++it) reversed[it.key()] = it.value();
  auto view = request("provider-store/install",
                      nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}, {"definition", reversed}});
  ASSERT_THAT(view, Succeeds());
  ASSERT_EQ(view->at("apps").size(), 1u);
  const nlohmann::json& app = view->at("apps")[0];
  EXPECT_EQ(app.at("installed"), true);
  EXPECT_EQ(app.at("auto_update"), true);
  EXPECT_EQ(app.at("definition"), listed);
  EXPECT_EQ(app.at("update").at("feed_url"), notes_.feed_url());
  // Install leaves the package staged; the boot request further down must then report an active
  // one.
  EXPECT_FALSE(app.at("update").at("staged").is_null());
  EXPECT_EQ(receipts(), std::vector<std::string>{"installed"});

  const auto state = *load_provider_store_state(ws_->provider_store());
  EXPECT_EQ(state.installed.at("notes-vexo").definition, *Definition::deserialize(std::string_view(notes().dump())));
  EXPECT_TRUE(state.installed.at("notes-vexo").auto_update);

  // Again: the view, without module actions or a receipt.
  notes_.clear_log();
  const std::string before = state_text(dir_.path());
  // The log was cleared just before, so an empty one shows that the second install fetched
  // nothing. The unchanged bytes show that the saved installation time was not renewed either.
  EXPECT_THAT(install(notes()), Succeeds());
  EXPECT_TRUE(notes_.requested_paths().empty());
  EXPECT_EQ(receipts(), std::vector<std::string>{"installed"});
  EXPECT_EQ(state_text(dir_.path()), before);

  // The installed page boots and the definition is served.
  auto booted = request("provider-store/boot", nlohmann::json{{"provider", "notes-vexo"}});
  ASSERT_THAT(booted, Succeeds());
  EXPECT_FALSE(booted->at("active").is_null());
  EXPECT_EQ(*request("provider-store/definition", nlohmann::json{{"provider", "notes-vexo"}}), listed);
}

TEST_F(StoreActionsTest, InstallFailsWithoutAVerifiedVersionOrWithAnotherPublisher) {
  write_state(ordered_json::array({notes(), tasks()}));
  // The publisher of notes-vexo is unreachable for its feed: the module's
  // check records why, and that is the answer.
  notes_.answer(notes_.feed_path(), PublisherAnswer{.body = "gone", .status = 404});
  auto failed = install(notes());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "provider_store");
  // Without this the comparison of the two messages below would also hold if both were empty.
  EXPECT_FALSE(failed.error().message.empty());
  const auto module_state = run_provider_module_action(ws_->provider_store(), "notes-vexo", "state", nullptr);
  EXPECT_EQ(failed.error().message, module_state->at("last_error"));

  // A module already trusting another key keeps it: the install stops.
  const nlohmann::json other{{"feed_url", tasks_.feed_url()}, {"public_key", base64_encode(rfc8032_key_1().public_key)}};
  ASSERT_THAT(run_provider_module_action(ws_->provider_store(), "tasks-vexo", "configure", other), Succeeds());
  EXPECT_THAT(install(tasks()),
              FailsAs("provider_store", "The registered publisher identity changed. Existing room data was "
                                              "kept; administrator review is needed."));
  // Neither failure may leave a half-made installation: the store lists no Vexo and has no
  // receipt, although both modules were used.
  EXPECT_TRUE(load_provider_store_state(ws_->provider_store())->installed.empty());
  EXPECT_TRUE(receipts().empty());
}

TEST_F(StoreActionsTest, InstallFailsWhenTheCheckFindsNothingNewer) {
  write_state(ordered_json::array({notes()}));
  // The module trusts the listed publisher and has seen a newer version
  // already: its check succeeds without staging anything.
  auto module = provider_interface_module(ws_->provider_store(), "notes-vexo");
  ASSERT_THAT(module, Succeeds());
  {
    // The write below takes `held` as an argument, so the lock comes first. The inner block ends
    // its life before install works on the same module.
    auto held = ui_modules::lock_interface_module(**module);
    auto state = ui_modules::read_interface_state(**module);
    ASSERT_TRUE(held && state);
    state->trust = ui_modules::Trust{notes_.feed_url(), base64_encode(rfc8032_key_2().public_key)};
    // The publisher offers 1.0.0, which is below 9.0.0, so the check finds nothing to stage.
    state->highest = "9.0.0";
    ASSERT_THAT(ui_modules::write_interface_state(*held, **module, *state, "checked"), Succeeds());
  }
  EXPECT_THAT(install(notes()), FailsAs("provider_store", "No compatible signed Vexo package is available."));
  // An empty last_error shows that the check itself succeeded. The message above is therefore
  // install's own, not one passed on from the module as when the feed answers 404.
  EXPECT_EQ(run_provider_module_action(ws_->provider_store(), "notes-vexo", "state", nullptr)->at("last_error"), "");
  EXPECT_TRUE(receipts().empty());
}

TEST_F(StoreActionsTest, UninstallKeepsDataAndClosesTheVexoEverywhere) {
  write_state(ordered_json::array({notes()}));
  ASSERT_THAT(install(notes()), Succeeds());
  const std::string room(64, 'a');
  testing::exec(ws_->store(), "INSERT INTO vexo_rooms VALUES('" + room +
                                  "','Room','notes-vexo','[]','2026-01-02T03:04:05.000Z','r-1',1)");
  auto room_ws = open_vexo_room_workspace(ws_, room);
  ASSERT_THAT(room_ws, Succeeds());
  // Shows that the room works before the removal. room_ws stays open throughout, so its later
  // failure comes from the uninstall.
  EXPECT_THAT(workspace_dispatch(*room_ws, "provider-store/state", std::nullopt), Succeeds());

  EXPECT_THAT(request("provider-store/uninstall", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", "yes"}}),
              FailsAs("provider_store", "Confirm removal of this Vexo. Saved rooms will be kept."));
  auto view = request("provider-store/uninstall", nlohmann::json{{"provider", "notes-vexo"}, {"confirmed", true}});
  ASSERT_THAT(view, Succeeds());
  EXPECT_EQ(view->at("apps")[0].at("installed"), false);
  // Both the module's folder and the room's row must outlive the uninstall.
  EXPECT_TRUE(fs::exists(dir_.path() / "provider-apps" / "notes-vexo"));
  EXPECT_EQ(testing::scalar(ws_->store(), "SELECT count(*) FROM vexo_rooms"), 1);

  EXPECT_THAT(request("provider-store/boot", nlohmann::json{{"provider", "notes-vexo"}}),
              FailsAs("app_not_installed", "Install this Vexo from the store to open its saved rooms."));
  // A room workspace opened earlier is refused too, so whether the Vexo is installed is looked up
  // after opening as well.
  EXPECT_THAT(workspace_dispatch(*room_ws, "provider-store/state", std::nullopt), FailsWith("app_not_installed"));
  // Removing a Vexo that is not installed is no error.
  EXPECT_THAT(request("provider-store/uninstall", nlohmann::json{{"provider", "tasks-vexo"}, {"confirmed", true}}), Succeeds());
  // Removing tasks-vexo, which was not installed, still left a receipt, hence two of them; the
  // attempt with "yes" left none.
  EXPECT_EQ(receipts(), (std::vector<std::string>{"installed", "uninstalled_data_retained", "uninstalled_data_retained"}));
}

TEST_F(StoreActionsTest, PreferencesSwitchAutomaticUpdates) {
  write_state(ordered_json::array({notes()}), {notes()});
  // Both the provider and the value are unacceptable here. The answer names the provider, so that
  // is checked first.
  EXPECT_THAT(request("provider-store/preferences", nlohmann::json{{"provider", "tasks-vexo"}, {"auto_update", 1}}),
              FailsAs("provider_store", "Choose an installed Vexo."));
  // None of these is a JSON boolean: 1 and "false" are not converted, and null does not stand for
  // a default.
  for (const nlohmann::json& value : {nlohmann::json(1), nlohmann::json("false"), nlohmann::json(nullptr)}) {
    EXPECT_THAT(request("provider-store/preferences", nlohmann::json{{"provider", "notes-vexo"}, {"auto_update", value}}),
                FailsAs("provider_store", "Choose whether this Vexo updates automatically."));
  }
  EXPECT_TRUE(receipts().empty());
  auto view = request("provider-store/preferences", nlohmann::json{{"provider", "notes-vexo"}, {"auto_update", false}});
  ASSERT_THAT(view, Succeeds());
  EXPECT_EQ(view->at("apps")[0].at("auto_update"), false);
  EXPECT_FALSE(load_provider_store_state(ws_->provider_store())->installed.at("notes-vexo").auto_update);
  EXPECT_EQ(receipts(), std::vector<std::string>{"update_preference"});
}

TEST_F(StoreActionsTest, RefreshRecordsItsOutcome) {
  write_state(nullptr, {}, /*configured=*/false);
  EXPECT_THAT(request("provider-store/refresh", nullptr),
              FailsAs("provider_store", "The Tesmora store is not configured."));
  // The refused refresh is itself recorded: its message goes into last_error and a receipt is
  // kept.
  EXPECT_EQ(load_provider_store_state(ws_->provider_store())->last_error, "The Tesmora store is not configured.");
  EXPECT_EQ(receipts(), std::vector<std::string>{"catalogue_unavailable"});

  // Configured, the feed serves a newer catalogue: taken, last_error cleared.
  write_state(ordered_json::array({notes()}), {}, true, 3);
  auto state = *load_provider_store_state(ws_->provider_store());
  state.last_error = "earlier failure";
  // Saving through the store adds a receipt named test, which turns up in the final list. The old
  // error text gives the successful refresh something to clear.
  ASSERT_THAT(save_provider_store_state(ws_->provider_store(), state, "test", ""), Succeeds());
  // Revision 4 is above the stored 3, so it is taken. It lists tasks first, so the first app in
  // the reply shows that the view comes from the new catalogue.
  notes_.answer(std::string(kCatalogPath),
                PublisherAnswer{.body = tesmora::testing::signed_catalog_document(
                                    tesmora::testing::vexo_catalog(4, ordered_json::array({tasks(), notes()})))});
  auto view = request("provider-store/refresh", nullptr);
  ASSERT_THAT(view, Succeeds());
  EXPECT_EQ(view->at("revision"), 4);
  EXPECT_EQ(view->at("last_error"), "");
  EXPECT_EQ(view->at("apps")[0].at("definition").at("id"), "tasks-vexo");

  // An older catalogue afterwards is refused and recorded.
  notes_.answer(std::string(kCatalogPath),
                PublisherAnswer{.body = tesmora::testing::signed_catalog_document(
                                    tesmora::testing::vexo_catalog(2, ordered_json::array({notes()})))});
  EXPECT_THAT(request("provider-store/refresh", nullptr),
              FailsAs("provider_store", "The store catalogue is older than the version already verified."));
  EXPECT_EQ(load_provider_store_state(ws_->provider_store())->catalog->revision, 4u);
  // The first and the last refresh account for the two catalogue_unavailable entries: the second
  // write_state replaced the state file but not the receipts.
  EXPECT_EQ(receipts(), (std::vector<std::string>{"catalogue_refreshed", "catalogue_unavailable",
                                                  "catalogue_unavailable", "test"}));
}

TEST_F(StoreActionsTest, ViewListsCatalogueOrderThenInstalledLeftovers) {
  auto installed_notes = notes();
  installed_notes["name"] = "Notes as installed";
  auto leftover = tesmora::testing::vexo_definition("archive-vexo", "https://vexo.example/archive/latest.json");
  // notes-vexo is both listed and installed, tasks-vexo only listed, archive-vexo only installed.
  // That makes three apps and not four: notes-vexo appears once, at its place in the catalogue but
  // with the definition kept at install.
  write_state(ordered_json::array({tasks(), notes()}), {installed_notes, leftover}, true, 7);
  auto view = request("provider-store/state", nullptr);
  ASSERT_THAT(view, Succeeds());
  EXPECT_EQ(view->at("configured"), true);
  EXPECT_EQ(view->at("revision"), 7);
  const nlohmann::json& apps = view->at("apps");
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].at("definition").at("id"), "tasks-vexo");
  EXPECT_EQ(apps[0].at("installed"), false);
  EXPECT_TRUE(apps[0].at("update").is_null());
  EXPECT_EQ(apps[1].at("definition").at("name"), "Notes as installed");
  EXPECT_EQ(apps[1].at("installed"), true);
  EXPECT_EQ(apps[1].at("update").at("module"), "notes-vexo");
  EXPECT_EQ(apps[2].at("definition").at("id"), "archive-vexo");
  // Members in ascending order, as every reply.
  EXPECT_EQ(apps[0].dump().substr(0, 15), R"({"auto_update":)");

  // Without a catalogue the view still has its full shape: revision is 0 and apps is an empty
  // array, not null.
  write_state(nullptr, {}, /*configured=*/false);
  EXPECT_EQ(*request("provider-store/state", nullptr),
            (nlohmann::json{{"apps", nlohmann::json::array()}, {"configured", false}, {"last_error", ""}, {"revision", 0}}));
}

TEST_F(StoreActionsTest, BridgeRunsTheGrantedInnerRequest) {
  write_state(ordered_json::array({notes()}), {notes()});
  // The outer request says which Vexo and surface ask, and `path` is the inner request to run. The
  // refused copy below differs in `path` alone, so its refusal is about the action and not the
  // caller.
  const nlohmann::json bridge{{"provider", "notes-vexo"}, {"surface", "vexo"}, {"room_id", ""}, {"path", "app/definition"}};
  EXPECT_EQ(*request("provider-store/bridge", bridge), nlohmann::json::parse(notes().dump()));
  auto refused = bridge;
  refused["path"] = "settings/get";
  EXPECT_THAT(request("provider-store/bridge", refused), FailsWith("module_capability"));
}

// In the other process: installs the Vexo whose reviewed definition the
// environment names, in a workspace on the folder the environment names.
void install_from_environment() {
  // A failed GoogleTest assertion in the child would not count in the parent, which sees the exit
  // status and output. ChildChecks gathers the results instead, and finish must end the process,
  // or EXPECT_EXIT fails.
  tesmora::testing::ChildChecks checks;
  checks.run([&] {
    WorkspaceOptions options;
    options.interface_module_ca = std::getenv("TESMORA_TEST_STORE_CA");
    auto ws = Workspace::open(std::getenv("TESMORA_TEST_STORE_DIR"), options);
    checks.expect(ws.has_value(), "the workspace opens");
    // Leaves only the lambda, so finish still runs and reports the failed check.
    if (!ws) return;
    const nlohmann::json definition = nlohmann::json::parse(std::getenv("TESMORA_TEST_STORE_DEFINITION"));
    auto view = workspace_dispatch(
        *ws, "provider-store/install",
        nlohmann::json{{"provider", definition.at("id")}, {"confirmed", true}, {"definition", definition}});
    checks.expect(view.has_value(), view ? "" : "install: " + view.error().message);
  });
  checks.finish();
}

TEST_F(StoreActionsTest, TwoProcessesInstallDifferentVexosAtOnce) {
  // The threadsafe style starts the test binary anew for the child. A plain fork would copy just
  // the calling thread of a process that already runs others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The other process runs this test again up to the one EXPECT_EXIT below
  // and there installs tasks-vexo; this one installs notes-vexo meanwhile
  // and keeps reading the state.
  const bool other_process = tesmora::testing::in_death_test_child();
  // The two atomics are declared before the jthreads, which join when destroyed, so no thread
  // outlives what it uses even if the test ends early.
  std::atomic<bool> done{false};
  std::atomic<int> unreadable{0};
  std::jthread reader;
  std::jthread here;
  if (!other_process) {
    // The state and the environment must be complete before the threads and the other process
    // start: the child inherits the variables, and setenv can race with threads that read the
    // environment.
    write_state(ordered_json::array({notes(), tasks()}));
    ::setenv("TESMORA_TEST_STORE_DIR", dir_.path().c_str(), 1);
    ::setenv("TESMORA_TEST_STORE_CA", notes_.ca_file().c_str(), 1);
    ::setenv("TESMORA_TEST_STORE_DEFINITION", tasks().dump().c_str(), 1);
    // Reads without pause while two processes write the same file. A half-written state would fail
    // to load and be counted, so zero at the end means that each of these reads succeeded.
    reader = std::jthread([&] {
      while (!done) {
        if (!load_provider_store_state(dir_.path())) ++unreadable;
      }
    });
    here = std::jthread([&] { EXPECT_THAT(install(notes()), Succeeds()); });
  }
  EXPECT_EXIT(install_from_environment(), ::testing::ExitedWithCode(0), "");
  if (other_process) return;
  // The local install is awaited first so that the reader covers all of it. `done` must be set
  // before the reader is joined, or the join would wait forever.
  here.join();
  done = true;
  reader.join();

  EXPECT_EQ(unreadable.load(), 0);
  const auto state = *load_provider_store_state(dir_.path());
  // Both entries must survive. If each process had read the state before the other saved it, the
  // later save would have dropped the first one's Vexo.
  EXPECT_TRUE(state.installed.contains("notes-vexo"));
  EXPECT_TRUE(state.installed.contains("tasks-vexo"));
  EXPECT_EQ(receipts(), (std::vector<std::string>{"installed", "installed"}));
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
