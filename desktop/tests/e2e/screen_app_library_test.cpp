// "apps.html" of the built front end in the real main window, driven through
// its own controls at the window's smallest size: the Tavrimeno sign-in with
// its SMS step against the fake service, the import and export tab with a
// workflow saved to a folder picked by a scripted chooser, the BI tab
// against the fake Superset, a sign-out the service refuses, and the activity
// line of web workspace windows that load or cannot reach their site.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/superset_fake.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "scripted_dialogs.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/sync_account.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kAppsPage = "tesmora://localhost/apps.html";
const std::string kActiveCompany = TavrimenoFake::SyncData::kCompanyId;
// Given to the fake as an inactive company, so that the import and export tab has something to
// leave out.
const std::string kInactiveCompany = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A loopback port where nothing listens: one the system just gave out and
// took back.
int closed_port() {
  // The zeroed address asks for port 0, which makes the system pick a free port, and getsockname
  // tells which one. Closing the socket leaves nothing listening there. The result is 0 if a step
  // fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

int current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 2024 is held as 124.
  return local.tm_year + 1900;
}

// The tests form one story and depend on their order of definition: the account test signs in, the
// import and export test needs that session, the sign-out test ends it, and the last test searches
// the files all of them left. They share one program, so running one alone can fail for want of
// the state before it.
class ScreenAppLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Checked before anything is created, so a front end that was not built is reported by its
    // path instead of as a failed page load.
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "apps.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    // Holds a private session bus, whose address goes into the program's environment below, so its
    // use of the keyring stays apart from the user's own.
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    service_ = new TavrimenoFake();
    superset_ = new SupersetFake();
    // Two companies that differ in is_active. The identifiers are spliced between raw string
    // pieces, so they must need no JSON escaping.
    service_->configure_sync([](TavrimenoFake::SyncData& data) {
      data.companies = R"([{"id":")" + kActiveCompany + R"(","name":"Client A","is_active":true,"role":"accountant"},)"
                       R"({"id":")" + kInactiveCompany + R"(","name":"Client B","is_active":false,"role":"accountant"}])";
    });
    // The folder must exist before the scripted chooser returns it, and fs::canonical fails later
    // on a path that does not.
    fs::create_directories(import_folder());

    const auto config = *folders_ / "e2e.json";
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"sandbox", service_->base("sandbox")},
                                        {"production", service_->base("production")},
                                        {"ca_file", service_->ca_file().string()},
                                        // The web workspace: the fake's own site, and a port where nothing listens.
                                        {"web_production", service_->base("production")},
                                        {"web_sandbox", "https://127.0.0.1:" + std::to_string(closed_port()) + "/"}}},
                            {"bi", {{"ca_file", superset_->ca_file().string()}}},
                            {"dialog_answers", dialog_file().string()}}
                           .dump());
    // Each folder the program is given lies under folders_, which is what lets the last test find
    // leftovers by searching that one place.
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()},
                             {"TESMORA_E2E_CONFIG", config.string()},
                             {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kAppsPage}}).ok());
    // Done once for the suite. The screen_fits checks in the tests depend on the window still
    // having its smallest size.
    ASSERT_TRUE(show_at_smallest_size(*driver_));
  }
  static void TearDownTestSuite() {
    // The driver goes first, while the services, folders and keyring its program uses are still
    // there.
    delete driver_;
    delete superset_;
    delete service_;
    delete folders_;
    delete keyring_;
  }

  static fs::path import_folder() { return *folders_ / "Doklady prijate"; }
  // Where each test scripts its folder dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }
  // The account signed in with the form's default environment.
  static fs::path sync_json() {
    // The environment and both identifiers must match the account that the fake signs in, because
    // the folder name is derived from them with the program's own function. A different value
    // would lead to a folder that was never written.
    const tavrimeno::AccountContext account{tavrimeno::Environment::sandbox, "w-7", "u-1"};
    return *folders_ / "data" / "cz.tesmora.desktop" / "tavrimeno" / tavrimeno::account_scope_key(account) /
           "sync.json";
  }
  static void open_tab(const std::string& tab) { click(*driver_, by_name("tab-" + tab)); }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static TavrimenoFake* service_;
  static SupersetFake* superset_;
  static WebDriver* driver_;
};
PrivateKeyring* ScreenAppLibrary::keyring_ = nullptr;
TempDir* ScreenAppLibrary::folders_ = nullptr;
TavrimenoFake* ScreenAppLibrary::service_ = nullptr;
SupersetFake* ScreenAppLibrary::superset_ = nullptr;
WebDriver* ScreenAppLibrary::driver_ = nullptr;

TEST_F(ScreenAppLibrary, CatalogueOffersTheTwoApplications) {
  // The page fills the list after it loads, so the count is awaited first and the names and their
  // order are compared once.
  EXPECT_TRUE(eventually([] { return texts_of(*driver_, ".apps li strong").size() == 2; }));
  EXPECT_THAT(texts_of(*driver_, ".apps li strong"), ::testing::ElementsAre("Tavrimeno", "Business intelligence"));
  // The buttons differ by state: Tavrimeno can be opened and removed at once, while BI is only
  // offered for installing. BiTabShowsARefusedSignIn installs it later.
  EXPECT_TRUE(screen_fits(*driver_, {by_name("open-tavrimeno"), by_name("remove-tavrimeno"), by_name("install-bi"),
                                     by_name("tab-apps"), by_name("tab-bi")}));
}

TEST_F(ScreenAppLibrary, AWrongPasswordThenTheSmsCodeSignsIn) {
  open_tab("account");
  // Spaces on both sides are typed on purpose, and the request bodies are checked for the trimmed
  // form at the end.
  type_into(*driver_, by_name("email"), "  ana@example.cz ");
  type_into(*driver_, by_name("password"), "wrong horse");
  click(*driver_, by_name("sign-in"));
  EXPECT_TRUE(wait_for_text(*driver_, ".error", "Your credentials or session are invalid. Sign in again."));
  // One match with empty text: the field is still there, and its content was cleared after the
  // refusal.
  EXPECT_THAT(texts_of(*driver_, by_name("password")), ::testing::ElementsAre(""));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("email"), by_name("password"), by_name("sign-in"),
                                     by_name("probe-api"), by_name("open-web-workspace")}));

  // Only the password is typed again, as the e-mail stays in the form. The second request below
  // confirms that it was still sent.
  type_into(*driver_, by_name("password"), "correct horse");
  click(*driver_, by_name("sign-in"));
  type_into(*driver_, by_name("mfa-code"), "123456");
  click(*driver_, by_name("verify-code"));
  EXPECT_TRUE(wait_for_text(*driver_, ".account-email", "ana@example.cz"));
  EXPECT_TRUE(texts_of(*driver_, ".error").empty());
  EXPECT_TRUE(screen_fits(*driver_, {".account-email", by_name("check-connection"), by_name("sign-out")}));

  // The e-mail went out trimmed, the password as typed.
  std::vector<std::string> logins;
  // The fake keeps each request, so both attempts can be read back: the refused one comes first
  // and the accepted one second.
  for (const auto& call : service_->calls()) {
    if (call.line() == "POST /auth/login") logins.push_back(call.body);
  }
  ASSERT_EQ(logins.size(), 2u);
  // A body without the member gives an empty string here, which fails the comparison instead of
  // throwing.
  for (const auto& body : logins) EXPECT_EQ(nlohmann::json::parse(body).value("email", ""), "ana@example.cz");
  EXPECT_EQ(nlohmann::json::parse(logins[1]).value("password", ""), "correct horse");
}

TEST_F(ScreenAppLibrary, ImportAndExportListsActiveCompaniesAndSavesAWorkflow) {
  // Prepared before the folder button is clicked and kept alive to the end of the test, since the
  // answer must be in place when the chooser would open.
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + import_folder().string()});
  open_tab("sync");
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, ".companies li").empty(); }));
  // Client B is inactive and must not be listed.
  EXPECT_THAT(texts_of(*driver_, ".companies li"), ::testing::ElementsAre("Client A"));
  EXPECT_TRUE(wait_for_text(*driver_, ".sync-screen p", "No workflows yet"));

  click(*driver_, by_name("new-workflow"));
  type_into(*driver_, by_name("workflow-name"), "Received invoices");
  // Clicks the option by its value, the company id, so the choice does not depend on the label or
  // position.
  click(*driver_, by_name("workflow-company") + " option[value=\"" + kActiveCompany + "\"]");
  // The first option is the placeholder. Client B is left out here as well as in the list.
  EXPECT_THAT(texts_of(*driver_, by_name("workflow-company") + " option"),
              ::testing::ElementsAre("Choose a company", "Client A"));
  click(*driver_, by_name("choose-import-folder"));
  ASSERT_TRUE(wait_for_text(*driver_, ".workflow-editor .folder", import_folder().string()));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("workflow-name"), by_name("workflow-company"), by_name("workflow-format"),
                                     by_name("choose-import-folder"), by_name("workflow-interval"),
                                     by_name("save-workflow")}));

  click(*driver_, by_name("save-workflow"));
  // The editor closes after saving, so this wait also ensures that the file read below has been
  // written.
  ASSERT_TRUE(eventually([] { return texts_of(*driver_, ".workflow-editor").empty(); }));
  EXPECT_THAT(texts_of(*driver_, ".workflows li strong"), ::testing::ElementsAre("Received invoices"));
  EXPECT_TRUE(texts_of(*driver_, ".error").empty());
  EXPECT_TRUE(screen_fits(*driver_, {".workflows li", by_name("new-workflow")}));

  const nlohmann::json stored = nlohmann::json::parse(read_file(sync_json()));
  ASSERT_EQ(stored["workflows"].size(), 1u) << stored.dump();
  nlohmann::json workflow = stored["workflows"][0];
  // The id is made by the program and cannot be predicted, so it is only required to be present.
  EXPECT_FALSE(workflow.value("id", "").empty());
  // The accounting year and the date range both follow from it: in 2024 the range is 2024-01-01 to
  // 2024-12-31.
  const int year = current_year();
  // The template's members, with what was chosen in the editor.
  const nlohmann::json expected = {{"name", "Received invoices"},
                                   {"company_id", kActiveCompany},
                                   {"company_name", "Client A"},
                                   {"accounting_year", year},
                                   {"import_enabled", true},
                                   {"export_enabled", false},
                                   {"import_folder", fs::canonical(import_folder()).string()},
                                   {"export_folder", ""},
                                   {"importer", "money-s3-xml"},
                                   {"export_formats", {"xml"}},
                                   {"arrival_status", "draft"},
                                   {"direction", "received"},
                                   {"status", ""},
                                   {"query", ""},
                                   {"from_date", std::to_string(year) + "-01-01"},
                                   {"to_date", std::to_string(year) + "-12-31"},
                                   {"automatic_import", false},
                                   {"automatic_export", false},
                                   {"interval_minutes", 5},
                                   {"paused", false},
                                   {"last_run_at", 0}};
  // Compares member by member, so a failure names the one that differs, and the unpredictable id
  // does not get in the way. The import folder is expected in its canonical form, with links
  // resolved.
  for (const auto& [member, value] : expected.items()) {
    EXPECT_EQ(workflow[member], value) << member;
  }
}

TEST_F(ScreenAppLibrary, BiTabShowsARefusedSignIn) {
  // The install and open buttons are on the applications tab, and the test before this one left
  // another tab open.
  open_tab("apps");
  click(*driver_, by_name("install-bi"));
  click(*driver_, by_name("open-bi"));
  // Opening a native application switches to its tab.
  ASSERT_TRUE(wait_for_text(*driver_, ".bi-screen h2", "BI dashboard"));
  // Shows that no connection was stored earlier, so the error below belongs to this attempt.
  ASSERT_TRUE(wait_for_text(*driver_, ".bi-screen p", "No BI connection saved yet."));
  type_into(*driver_, by_name("bi-url"), superset_->dashboard_url());
  type_into(*driver_, by_name("bi-username"), "analyst");
  type_into(*driver_, by_name("bi-password"), "not the password");
  click(*driver_, by_name("bi-save"));
  EXPECT_TRUE(wait_for_text(*driver_, ".bi-screen .error",
                            "The BI account could not be verified. Check your username and password."));
  // The refused password is cleared from the form, as on the sign-in screen.
  EXPECT_THAT(texts_of(*driver_, by_name("bi-password")), ::testing::ElementsAre(""));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("bi-url"), by_name("bi-username"), by_name("bi-password"),
                                     by_name("bi-save"), ".bi-screen .error"}));
}

TEST_F(ScreenAppLibrary, ARefusedSignOutSignsOutLocally) {
  // Set only now, so the sign-in and the earlier tests ran against a service that behaved
  // normally. With a 500 for the sign-out, the program must still drop its own session and tell
  // the user that the server's may live on.
  service_->configure([](TavrimenoFake::Scenario& scenario) { scenario.logout_status = 500; });
  open_tab("account");
  click(*driver_, by_name("sign-out"));
  EXPECT_TRUE(wait_for_text(*driver_, ".notice",
                            "Signed out locally. Server session revocation could not be confirmed; you can remove "
                            "it in Tavrimeno account security."));
  // The account line disappears, so the page treats the user as signed out despite the failure.
  EXPECT_TRUE(texts_of(*driver_, ".account-email").empty());
  // The activity log holds the page's own outcome texts, newest first.
  open_tab("activity");
  const auto entries = texts_of(*driver_, ".activity li");
  ASSERT_FALSE(entries.empty());
  // The newest entry comes first, so the front one belongs to the click above.
  EXPECT_THAT(entries.front(), ::testing::HasSubstr("Sign out: Signed out locally."));
  for (const auto& entry : entries) {
    // Checks the whole log of the run so far, since the password and the SMS code were typed in a
    // much earlier test.
    EXPECT_THAT(entry, ::testing::Not(::testing::HasSubstr("correct horse")));
    EXPECT_THAT(entry, ::testing::Not(::testing::HasSubstr("123456")));
  }
}

TEST_F(ScreenAppLibrary, TheActivityRecordsHowAWebWorkspaceWindowLoaded) {
  struct Case {
    const char* environment;
    const char* entry;
  };
  // The environment selects the address in the configuration: "production" is the fake's own site,
  // which loads, and "sandbox" is the port where nothing listens.
  const Case cases[] = {
      {"production", "Load tavrimeno: Loaded."},
      {"sandbox",
       "Load tavrimeno: The site did not answer. Check that this computer is connected to the internet, then try "
       "again."},
  };
  open_tab("activity");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    // The command is called directly so that the environment can be chosen. It answers ok in both
    // cases, because opening the window succeeds before the page is known to load.
    const nlohmann::json opened = invoke(*driver_, "open_web_workspace", {{"id", "tavrimeno"}, {"environment", c.environment}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    std::vector<std::string> entries;
    // `entries` is captured by reference, so the failure message shows the last log that was seen.
    // Only the end of the front entry is compared, as other text may come before it.
    EXPECT_TRUE(eventually([&] {
      entries = texts_of(*driver_, ".activity li");
      return !entries.empty() && entries.front().ends_with(c.entry);
    })) << (entries.empty() ? "no activity" : entries.front());
  }
}

TEST_F(ScreenAppLibrary, NoFileOfTheRunHoldsAPasswordTyped) {
  // The three passwords typed in the tests above, so this test has to come last. The search is for
  // the exact bytes in files below folders_, where the program's data, configuration and home
  // folders lie. A password added to another test belongs in this list.
  for (const std::string secret : {"correct horse", "wrong horse", "not the password"}) {
    SCOPED_TRACE(secret);
    EXPECT_THAT(files_holding(folders_->path(), secret), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace tesmora::testing
