// The Tavrimeno room window in the real program on the Tavrimeno fake, driven
// through the page's own controls: sign-in with the SMS code and a remembered
// login, the sync room's creation and binding, the room's folder sync with a
// scripted folder dialog, and the Money S3 laptop folder chosen the same way.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/tavrimeno_fake.hpp"
#include "program_run.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"

namespace tesmora::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kRoomPage = "tesmora://localhost/workspace.html?view=tavrimeno";
const std::string kCompanyId = TavrimenoFake::SyncData::kCompanyId;

// Page helpers put before every step's script: `q` finds, `until` polls the
// page until its function answers something truthy, `type`/`choose` set a
// field as typing or choosing does, `click` presses a control.
const std::string kPageHelpers = R"JS(
  const done = arguments[arguments.length - 1];
  const q = (selector) => document.querySelector(selector);
  const until = async (test, what) => {
    const end = Date.now() + 40000;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const field = async (selector) => until(() => { const e = q(selector); return e && !e.disabled ? e : null; }, selector);
  const type = async (selector, value) => {
    const e = await field(selector);
    e.value = value;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const choose = async (selector, value) => {
    const e = await field(selector);
    e.value = value;
    e.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const click = async (selector) => (await field(selector)).click();
  const text = (selector) => (q(selector) ? q(selector).textContent : null);
)JS";

class ScreenTavrimenoRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    fake_ = new TavrimenoFake();
    fake_->configure_sync([](TavrimenoFake::SyncData& sync) {
      sync.companies = std::string(R"([{"id":")") + kCompanyId +
                       R"(","name":"Client A","is_active":true,"role":"accountant"},)"
                       R"({"id":"11111111-2222-3333-4444-555555555555","name":"Closed B","is_active":false}])";
      sync.formats[kCompanyId] =
          R"({"items":[{"id":"money-s3-xml","name":"Money S3 XML","readiness":{"ready":3,"total":3}},)"
          R"({"id":"pohoda-xml","name":"POHODA XML","readiness":{"ready":1,"total":3}}]})";
    });
    fs::create_directories(*folders_ / "uploads");
    fs::create_directories(*folders_ / "money");
    const auto config = *folders_ / "e2e.json";
    write_file(config, json{{"tavrimeno",
                             {{"sandbox", fake_->base("sandbox")},
                              {"production", fake_->base("production")},
                              {"ca_file", fake_->ca_file().string()}}},
                            {"dialogs",
                             {"chosen " + (*folders_ / "uploads").string(),
                              "chosen " + (*folders_ / "money").string()}}}
                           .dump());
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
    driver_->post("/timeouts", {{"script", 60000}, {"pageLoad", 15000}});
    driver_->post("/url", {{"url", kRoomPage}});
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete fake_;
    delete folders_;
    delete keyring_;
  }

  // Runs `body` (statements that may await the helpers and end in `return`)
  // in the room page and answers its value; a failure answers {"error": text}.
  static json step(const std::string& body) {
    return driver_->run(kPageHelpers + "(async () => {" + body +
                        "})().then(done, (error) => done({ error: String(error && error.message || error) }));");
  }
  static json request(const std::string& path, const json& data = nullptr) {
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
  const json shown = step(R"JS(
    await until(() => q('section.tavrimeno-sign-in[data-step="form"]'), 'the sign-in form');
    await type('input[name="email"]', '  ana@example.cz ');
    await type('input[name="password"]', 'correct horse');
    await click('input[name="remember"]');
    await click('button[name="sign-in"]');
    await until(() => q('input[name="mfa-code"]'), 'the code step');
    const hint = text('section.tavrimeno-sign-in[data-step="code"] p');
    await type('input[name="mfa-code"]', '123456');
    await click('button[name="verify-code"]');
    await until(() => q('p.account[data-signed-in]'), 'the signed-in account');
    return { hint, account: text('p.account'), notice: text('main > p.notice'), form: !!q('section.tavrimeno-sign-in') };
  )JS");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["hint"], "Enter the code sent by SMS to +420 *** *** 789.");
  EXPECT_THAT(shown["account"].get<std::string>(), ::testing::HasSubstr("Signed in as ana@example.cz (sandbox)"));
  EXPECT_EQ(shown["notice"], "Signed in. The login is saved in this computer\u2019s credential store.");
  EXPECT_EQ(shown["form"], false);

  const json saved = request("tavrimeno/login/status");
  EXPECT_EQ(saved["ok"]["saved"], true) << saved.dump();
  EXPECT_EQ(saved["ok"]["username"], "ana@example.cz");
}

TEST_F(ScreenTavrimenoRoom, CreatesTheRoomAndBindsTheActiveCompany) {
  const json shown = step(R"JS(
    await click('button[name="create-room"]');
    await until(() => q('select[name="bind-company"] option[value]:not([value=""])'), 'the companies');
    const companies = [...document.querySelectorAll('select[name="bind-company"] option')].map((o) => [o.value, o.textContent]);
    const year = q('select[name="bind-year"]').value;
    await choose('select[name="bind-company"]', companies[0][0]);
    await click('button[name="bind-room"]');
    await until(() => q('[data-bound]'), 'the bound room');
    return { companies, year, bound: q('[data-bound]').getAttribute('data-bound'), line: text('[data-bound]') };
  )JS");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  // Only the active company of the two is offered.
  EXPECT_EQ(shown["companies"], json::array({json::array({kCompanyId, "Client A"})}));
  EXPECT_EQ(shown["bound"], kCompanyId);
  EXPECT_THAT(shown["line"].get<std::string>(), ::testing::HasSubstr("Client A"));

  const json state = request("tavrimeno/state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_EQ(state["ok"]["account_matches"], true);
  EXPECT_EQ(state["ok"]["config"]["company_id"], kCompanyId);
  // The year went as a JSON integer: the default, the current year.
  EXPECT_EQ(state["ok"]["config"]["accounting_year"], std::stoi(shown["year"].get<std::string>()));
}

TEST_F(ScreenTavrimenoRoom, TheRoomsFileSyncListsItsFormatsAndSavesAWorkflowWithAScriptedFolder) {
  const std::string uploads = fs::canonical(*folders_ / "uploads").string();
  const json shown = step(R"JS(
    // The screen has read the room's company (its account is set) before the user starts.
    await until(() => q('section[data-block="files"] li[data-company]'), 'the room company in the sync screen');
    await click('section[data-block="files"] button[name="new-workflow"]');
    await type('input[name="workflow-name"]', 'Received invoices');
    await until(() => q('select[name="workflow-company"] option[value]:not([value=""])'), 'the room company');
    await choose('select[name="workflow-company"]', q('select[name="workflow-company"] option[value]:not([value=""])').value);
    await until(() => q('select[name="workflow-format"] option[value="pohoda-xml"]'), 'the formats');
    const formats = [...document.querySelectorAll('select[name="workflow-format"] option')].map((o) => o.value);
    await click('button[name="choose-import-folder"]');
    await until(() => text('.workflow-editor .folder') !== 'none' && text('.workflow-editor .folder'), 'the chosen folder');
    const folder = text('.workflow-editor .folder');
    await click('button[name="save-workflow"]');
    await until(() => q('section[data-block="files"] li[data-workflow]'), 'the saved workflow');
    return { formats, folder, workflow: text('section[data-block="files"] li[data-workflow] strong') };
  )JS");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_TRUE(shown.contains("formats")) << shown.dump();
  EXPECT_EQ(shown["formats"], json::array({"money-s3-xml", "pohoda-xml"}));
  EXPECT_EQ(shown["folder"], uploads);
  EXPECT_EQ(shown["workflow"], "Received invoices");

  const json files = request("tavrimeno/files/state");
  ASSERT_TRUE(files.contains("ok")) << files.dump();
  ASSERT_EQ(files["ok"]["workflows"].size(), 1u);
  const json& workflow = files["ok"]["workflows"][0];
  EXPECT_EQ(workflow["import_folder"], uploads);
  EXPECT_EQ(workflow["company_id"], kCompanyId);
  EXPECT_EQ(workflow["importer"], "money-s3-xml");
  EXPECT_EQ(workflow["structured_layout"], true);
}

TEST_F(ScreenTavrimenoRoom, TheMoneyS3RootIsChosenByTheFolderDialog) {
  const fs::path money = fs::canonical(*folders_ / "money");
  const json shown = step(R"JS(
    await click('button[name="money-choose-folder"]');
    await until(() => q('dd[data-folder="root"]'), 'the saved folder');
    return [...document.querySelectorAll('dd[data-folder]')].map((d) => [d.getAttribute('data-folder'), d.textContent]);
  )JS");
  ASSERT_FALSE(shown.is_object()) << shown.dump();
  EXPECT_EQ(shown, (json::array({json::array({"root", money.string()}),
                                 json::array({"incoming", (money / "from-money-s3").string()}),
                                 json::array({"outgoing", (money / "to-money-s3").string()})})));
  EXPECT_TRUE(fs::is_directory(money / "from-money-s3"));
  EXPECT_TRUE(fs::is_directory(money / "to-money-s3"));
}

}  // namespace
}  // namespace tesmora::testing
