// The POHODA block of the Tavrimeno room window in the program's real window,
// at the window's smallest size: its exchange folder picked through a
// scripted folder chooser, and the phone connection dialog.
#include <filesystem>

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

// Runs the block against a local fake service, in one program instance and window shared by both
// tests. The setup writes the service's addresses and the dialog script's path into a
// configuration file, starts the program with it and opens this address, whose query picks the
// view and the connection. The first test creates the room and sets its folder; the second opens
// the phone dialog from the block that this room shows, so it cannot run alone or first.
const std::string kPohodaPanelsPage = "tesmora://localhost/workspace.html?view=tavrimeno&connection=pohoda";

// Limits a selector to the POHODA section. The controls inside the phone dialog are addressed
// without it, while the button that opens the dialog needs it.
std::string in_block(const std::string& selector) { return "section[data-block=\"pohoda\"] " + selector; }

class ScreenPohodaPanels : public ::testing::Test {
 protected:
  // The order matters: exchange_folder() and dialog_file() need folders_, and the configuration
  // needs the running service's addresses and certificate file. All of it has to exist before the
  // program starts.
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    service_ = new TavrimenoFake();
    // Made beforehand because the chooser's answer names an existing folder, and fs::canonical in
    // the first test throws for a path that does not exist.
    fs::create_directories(exchange_folder());

    const auto config = *folders_ / "e2e.json";
    // The sandbox and production addresses both lead to the same fake, so neither setting takes
    // the program to the real service.
    write_file(config, nlohmann::json{{"tavrimeno",
                                       {{"sandbox", service_->base("sandbox")},
                                        {"production", service_->base("production")},
                                        {"ca_file", service_->ca_file().string()}}},
                            {"dialog_answers", dialog_file().string()}}
                           .dump());
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()},
                             {"TESMORA_E2E_CONFIG", config.string()},
                             {"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kPohodaPanelsPage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
    // Waits until the room view is drawn; an empty list means its main element is not there yet.
    ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "main.tavrimeno-room").empty(); }));
  }
  // The reverse of the setup order: the driver goes while the service, folders and keyring its
  // program was given still exist. Pointers left null by an early ASSERT are harmless to delete.
  static void TearDownTestSuite() {
    delete driver_;
    delete service_;
    delete folders_;
    delete keyring_;
  }

  // The space in the name takes a path with a space through the dialog answer and onto the page.
  static fs::path exchange_folder() { return *folders_ / "Pohoda vymena"; }
  // Where each test scripts its folder dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }

  static PrivateKeyring* keyring_;
  static TempDir* folders_;
  static TavrimenoFake* service_;
  static WebDriver* driver_;
};
PrivateKeyring* ScreenPohodaPanels::keyring_ = nullptr;
TempDir* ScreenPohodaPanels::folders_ = nullptr;
TavrimenoFake* ScreenPohodaPanels::service_ = nullptr;
WebDriver* ScreenPohodaPanels::driver_ = nullptr;

// Runs first (gtest keeps the order of definition): the room is created here.
TEST_F(ScreenPohodaPanels, TheBlockTakesItsFolderFromTheChooserAndFits) {
  // One answer for the single click on the folder button below.
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + exchange_folder().string()});
  click(*driver_, by_name("create-room"));
  click(*driver_, in_block(by_name("pohoda-choose-folder")));
  // The page is expected to show the resolved path, so symbolic links in the temporary folder's
  // path are resolved here too before comparing.
  const std::string root = fs::canonical(exchange_folder()).string();
  ASSERT_TRUE(wait_for_text(*driver_, in_block("dd[data-folder=\"root\"]"), root));
  // Exactly four entries in document order: the chosen folder, then its inbox, to-pohoda and
  // from-pohoda subfolders. Waiting for the root entry first keeps this single read from coming
  // too early.
  EXPECT_THAT(texts_of(*driver_, in_block("dd[data-folder]")),
              ::testing::ElementsAre(root, root + "/inbox", root + "/to-pohoda", root + "/from-pohoda"));
  // The setup made the folder empty, so finding this file shows that the program wrote into the
  // chosen folder rather than just displaying its path.
  EXPECT_TRUE(fs::is_regular_file(exchange_folder() / "START-HERE.txt"));
  // These two texts describe a fresh block: nothing has been prepared and no results folder is
  // watched.
  EXPECT_TRUE(wait_for_text(*driver_, in_block("p.pohoda-summary"), "No batch prepared yet."));
  EXPECT_TRUE(wait_for_text(*driver_, in_block(".watch-last-check"), "The results folder is not watched yet."));
  EXPECT_TRUE(screen_fits(*driver_, {in_block(by_name("pohoda-ico")), in_block(by_name("pohoda-year")),
                                     in_block(by_name("pohoda-save-context")), in_block(by_name("pohoda-add-folder")),
                                     in_block(by_name("pohoda-add-file")), in_block(by_name("pohoda-scan")),
                                     in_block(by_name("mserver-url")), in_block(by_name("mserver-password")),
                                     in_block(by_name("mserver-check")), in_block(by_name("open-phone-dialog"))}));
}

TEST_F(ScreenPohodaPanels, ThePhoneDialogFitsAndRefusesAShortSetupKey) {
  click(*driver_, in_block(by_name("open-phone-dialog")));
  // 63 characters, one short of the 64 the message asks for, so the refusal is tested right at the
  // edge of the length rule.
  type_into(*driver_, by_name("relay-setup-key"), std::string(63, 'a'));
  click(*driver_, by_name("relay-save"));
  // The data-source part picks the error that belongs to an action, so another error shown in the
  // dialog does not satisfy the check.
  EXPECT_TRUE(wait_for_text(*driver_, ".phone-connection-dialog p.error[data-source=\"action\"]",
                            "Enter the 64-character connection setup key from your administrator."));
  // ElementsAre with one text also requires that the dialog has a single empty-list message.
  EXPECT_THAT(texts_of(*driver_, ".phone-connection-dialog .empty"), ::testing::ElementsAre("No phone is paired yet."));
  // Checked while the error message is still part of the dialog, so the controls have to fit the
  // width together with it.
  EXPECT_TRUE(screen_fits(*driver_, {by_name("relay-url"), by_name("relay-setup-key"), by_name("relay-save"),
                                     by_name("phone-invite"), by_name("phone-dialog-policy"),
                                     by_name("close-phone-dialog")}));
}

}  // namespace
}  // namespace tesmora::testing
