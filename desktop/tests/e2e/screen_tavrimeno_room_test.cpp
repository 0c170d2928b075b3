// The Tavrimeno room window in the real program on the Tavrimeno fake, driven
// through the page's own controls: sign-in with the SMS code and a remembered
// login, the sync room's creation and binding, the room's folder sync with a
// scripted folder dialog, and the Money S3 laptop folder chosen the same way;
// the window and the connection canvas at the windows' smallest size.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/tavrimeno_fake.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "scripted_dialogs.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTavrimenoRoomPage = "tesmora://localhost/workspace.html?view=tavrimeno";
// The one id used throughout: it seeds the fake's company list and format table, selects the
// company's option on the page and is expected in the saved state.
const std::string kCompanyId = TavrimenoFake::SyncData::kCompanyId;

// The tests share one program session and build on each other in the order they are defined: the
// first signs in, the second creates and binds the room, the third saves a workflow for the bound
// company, the fourth chooses the Money S3 folder. The two screen checks at the end come after
// that, so a test filtered to run alone starts without the state it needs.
class ScreenTavrimenoRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the keyring's bus address goes into the program's environment and the
    // fake's base addresses into its configuration file, so both must exist before the driver
    // starts the program.
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    fake_ = new TavrimenoFake();
    // Two companies are seeded, one active and one not, so that the binding test can tell whether
    // the page filters them.
    fake_->configure_sync([](TavrimenoFake::SyncData& sync) {
      sync.companies = std::string(R"([{"id":")") + kCompanyId +
                       R"(","name":"Client A","is_active":true,"role":"accountant"},)"
                       R"({"id":"11111111-2222-3333-4444-555555555555","name":"Closed B","is_active":false}])";
      // Formats are given for the active company only. The second has 1 of 3 readiness points, and
      // the file sync test still expects it in the list.
      sync.formats[kCompanyId] =
          R"({"items":[{"id":"money-s3-xml","name":"Money S3 XML","readiness":{"ready":3,"total":3}},)"
          R"({"id":"pohoda-xml","name":"POHODA XML","readiness":{"ready":1,"total":3}}]})";
    });
    // Both folders must exist before the tests run, because fs::canonical throws for a path that
    // does not. The money folder starts empty, so subfolders found in it later were made by the
    // program.
    fs::create_directories(*folders_ / "uploads");
    fs::create_directories(*folders_ / "money");
    const auto config = *folders_ / "e2e.json";
    // Written before the session starts, since the environment below only hands over the path of
    // this file. The answers' path is fixed here, while each test that opens a dialog scripts its
    // own answers there.
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"sandbox", fake_->base("sandbox")},
                                        {"production", fake_->base("production")},
                                        {"ca_file", fake_->ca_file().string()}}},
                            {"dialog_answers", dialog_file().string()}}
                           .dump());
    // All data, configuration and home paths lie in the temporary folder, so a run begins with no
    // login, room or workflow from an earlier one.
    driver_ = new WebDriver({
        {"XDG_DATA_HOME", (*folders_ / "data").string()},
        {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
        {"HOME", (*folders_ / "home").string()},
        {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()},
        {"TESMORA_E2E_CONFIG", config.string()},
        // "Remember" stores the login in a keyring of this run's own.
        {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
    });
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    // WebDriver timeouts are in milliseconds: 60 s for a script, 15 s for a page load.
    driver_->post("/timeouts", {{"script", 60000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kTavrimenoRoomPage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
  }
  // Deletes in the reverse order of creation: the driver goes first because its program uses the
  // fake, the folders and the keyring.
  static void TearDownTestSuite() {
    delete driver_;
    delete fake_;
    delete folders_;
    delete keyring_;
  }

  // Where each test scripts its folder dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }

  // Returns the whole answer, not just its "ok" member, and checks nothing itself. Callers that
  // index into a const answer assert contains("ok") first, because operator[] on a const json
  // object requires the key to exist.
  static nlohmann::json request(const std::string& path, const nlohmann::json& data = nullptr) {
    return invoke(*driver_, "workspace_request", {{"path", path}, {"data", data}});
  }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static TavrimenoFake* fake_;
  static WebDriver* driver_;
};
PrivateKeyring* ScreenTavrimenoRoom::keyring_ = nullptr;
TempDir* ScreenTavrimenoRoom::folders_ = nullptr;
TavrimenoFake* ScreenTavrimenoRoom::fake_ = nullptr;
WebDriver* ScreenTavrimenoRoom::driver_ = nullptr;

TEST_F(ScreenTavrimenoRoom, SignsInWithTheCodeAndRemembersTheLogin) {
  // The spaces around the address are deliberate; the login call recorded by the fake is checked
  // for the trimmed form below.
  type_into(*driver_, by_name("email"), "  ana@example.cz ");
  type_into(*driver_, by_name("password"), "correct horse");
  click(*driver_, by_name("remember"));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("environment"), by_name("email"), by_name("password"),
                                     by_name("remember"), by_name("sign-in")}));
  click(*driver_, by_name("sign-in"));
  EXPECT_TRUE(wait_for_text(*driver_, ".tavrimeno-sign-in[data-step=\"code\"] p",
                            "Enter the code sent by SMS to +420 *** *** 789."));
  type_into(*driver_, by_name("mfa-code"), "123456");
  click(*driver_, by_name("verify-code"));
  EXPECT_TRUE(wait_for_text(*driver_, "main > p.notice",
                            "Signed in. The login is saved in this computer\u2019s credential store."));
  EXPECT_TRUE(wait_for_text(*driver_, "p.account", "Signed in as ana@example.cz (sandbox) Sign out"));
  EXPECT_TRUE(eventually([] { return texts_of(*driver_, ".tavrimeno-sign-in").empty(); }));

  // The e-mail went out trimmed; "remember" kept the login in the credential store.
  std::vector<std::string> logins;
  // Counting the login calls also shows that neither the code step nor remembering the login
  // posted the password a second time.
  for (const auto& call : fake_->calls()) {
    if (call.line() == "POST /auth/login") logins.push_back(call.body);
  }
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(logins[0]).value("email", ""), "ana@example.cz");
  const nlohmann::json saved = request("tavrimeno/login/status");
  EXPECT_EQ(saved["ok"].value("saved", false), true) << saved.dump();
  EXPECT_EQ(saved["ok"].value("username", ""), "ana@example.cz");
}

TEST_F(ScreenTavrimenoRoom, CreatesTheRoomAndBindsTheActiveCompany) {
  EXPECT_TRUE(screen_fits(*driver_, {by_name("create-room"), by_name("sign-out")}));
  click(*driver_, by_name("create-room"));
  const std::string option = by_name("bind-company") + " option[value=\"" + kCompanyId + "\"]";
  // Waits for the company's own option first, because the full list is then read just once,
  // without a retry.
  ASSERT_TRUE(eventually([&] { return !texts_of(*driver_, option).empty(); }));
  // Only the active company of the two is offered.
  EXPECT_THAT(texts_of(*driver_, by_name("bind-company") + " option"), ::testing::ElementsAre("Client A"));
  // The year the page preselected is kept as text, to be compared with both the bound label and
  // the stored configuration.
  const auto year = texts_of(*driver_, by_name("bind-year") + " option:checked");
  ASSERT_EQ(year.size(), 1u);
  EXPECT_TRUE(screen_fits(*driver_, {by_name("bind-company"), by_name("bind-year"), by_name("bind-room")}));
  click(*driver_, option);
  click(*driver_, by_name("bind-room"));
  EXPECT_TRUE(wait_for_text(*driver_, "[data-bound]", "Company: Client A \u00B7 accounting year " + year[0]));

  const nlohmann::json state = request("tavrimeno/state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_EQ(state["ok"]["account_matches"], true);
  EXPECT_EQ(state["ok"]["config"]["company_id"], kCompanyId);
  // The default year, the current one, went as a JSON integer.
  EXPECT_EQ(state["ok"]["config"]["accounting_year"], std::stoi(year[0]));
}

TEST_F(ScreenTavrimenoRoom, TheRoomsFileSyncListsItsFormatsAndSavesAWorkflowWithAScriptedFolder) {
  const std::string uploads = fs::canonical(*folders_ / "uploads").string();
  // One answer for the single folder dialog this test opens. The same path string is then expected
  // on the page and in the saved workflow.
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + uploads});
  // The trailing space makes this a prefix for descendant selectors, limiting them to the file
  // sync block.
  const std::string files = "[data-block=\"files\"] ";
  // The screen shows the room's company (its account is set) before the user starts.
  ASSERT_TRUE(eventually([&] { return !texts_of(*driver_, files + ".companies li").empty(); }));
  EXPECT_THAT(texts_of(*driver_, files + ".companies li"), ::testing::ElementsAre("Client A"));
  click(*driver_, files + by_name("new-workflow"));
  type_into(*driver_, by_name("workflow-name"), "Received invoices");
  click(*driver_, by_name("workflow-company") + " option[value=\"" + kCompanyId + "\"]");
  const std::string formats = by_name("workflow-format") + " option";
  // The seeded formats belong to a company, so the list is awaited only after the company is
  // chosen.
  ASSERT_TRUE(eventually([&] { return texts_of(*driver_, formats).size() == 2; }));
  EXPECT_THAT(texts_of(*driver_, formats), ::testing::ElementsAre("money-s3-xml", "pohoda-xml"));
  click(*driver_, by_name("choose-import-folder"));
  ASSERT_TRUE(wait_for_text(*driver_, ".workflow-editor .folder", uploads));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("workflow-name"), by_name("workflow-company"), by_name("workflow-format"),
                                     by_name("choose-import-folder"), by_name("save-workflow")}));
  click(*driver_, by_name("save-workflow"));
  ASSERT_TRUE(eventually([&] { return !texts_of(*driver_, files + ".workflows li strong").empty(); }));
  EXPECT_THAT(texts_of(*driver_, files + ".workflows li strong"), ::testing::ElementsAre("Received invoices"));

  const nlohmann::json state = request("tavrimeno/files/state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  ASSERT_EQ(state["ok"]["workflows"].size(), 1u);
  const nlohmann::json& workflow = state["ok"]["workflows"][0];
  EXPECT_EQ(workflow["import_folder"], uploads);
  EXPECT_EQ(workflow["company_id"], kCompanyId);
  // The test never picks a format, so this is the first of the two listed, taken as the default.
  EXPECT_EQ(workflow["importer"], "money-s3-xml");
  EXPECT_EQ(workflow["structured_layout"], true);
}

TEST_F(ScreenTavrimenoRoom, TheMoneyS3RootIsChosenByTheFolderDialog) {
  const fs::path money = fs::canonical(*folders_ / "money");
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + money.string()});
  click(*driver_, by_name("money-choose-folder"));
  // Once the root is shown, all three folder entries are read together and must come in this
  // order: root, from, to.
  ASSERT_TRUE(wait_for_text(*driver_, "dd[data-folder=\"root\"]", money.string()));
  EXPECT_THAT(texts_of(*driver_, "dd[data-folder]"),
              ::testing::ElementsAre(money.string(), (money / "from-money-s3").string(), (money / "to-money-s3").string()));
  EXPECT_TRUE(fs::is_directory(money / "from-money-s3"));
  EXPECT_TRUE(fs::is_directory(money / "to-money-s3"));
}

TEST_F(ScreenTavrimenoRoom, TheSignedInWindowWithItsThreeBlocksFitsTheSmallestSize) {
  EXPECT_THAT(texts_of(*driver_, "[data-block]"), ::testing::SizeIs(3));
  // The folder's room event arrives with the panel's next state read.
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "[data-event]").empty(); }));
  // The share button is looked up inside an event entry, which is why the wait above has to come
  // first.
  EXPECT_TRUE(screen_fits(*driver_, {by_name("sign-out"), by_name("read-connectors"), by_name("save-phone-policy"),
                                     "[data-block=\"files\"] " + by_name("new-workflow"), by_name("money-scan"),
                                     by_name("money-choose-folder"), by_name("money-export"),
                                     "[data-block=\"pohoda\"]", "[data-event] " + by_name("share-event")}));
  // No error in the window, the panel, the file sync or the Money S3 block.
  EXPECT_THAT(texts_of(*driver_, "main > .error, .tavrimeno-connection-panel > .error, "
                                 "[data-block=\"files\"] .error, [data-block=\"money_s3\"] .error"),
              ::testing::IsEmpty());
}

TEST_F(ScreenTavrimenoRoom, TheConnectionCanvasFitsTheSmallestSize) {
  // This leaves the room page in the shared session, so a test of the room's controls placed after
  // this one would have to load that page again.
  ASSERT_TRUE(driver_->post("/url", {{"url", "tesmora://localhost/workspace.html?view=tavrimeno-canvas"}}).ok());
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "main.connection-canvas label").empty(); }));
  EXPECT_THAT(texts_of(*driver_, "main.connection-canvas label"), ::testing::ElementsAre("File sync", "Pohoda", "Money S3"));
  EXPECT_TRUE(screen_fits(*driver_, {"main.connection-canvas input[type=\"checkbox\"]", "main.connection-canvas button"}));
}

}  // namespace
}  // namespace tesmora::testing
