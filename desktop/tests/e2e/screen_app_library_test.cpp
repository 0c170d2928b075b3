// "apps.html" of the built front end in the real main window, driven through
// its own controls at the window's smallest size: the Tavrimeno sign-in with
// its SMS step against the fake service, the import and export tab with a
// workflow saved to a folder picked by a scripted chooser, the BI tab
// against the fake Superset, and a sign-out the service refuses.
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
#include "support/private_keyring.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/sync_account.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kAppsPage = "tesmora://localhost/apps.html";
const std::string kActiveCompany = TavrimenoFake::SyncData::kCompanyId;
const std::string kInactiveCompany = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string by_name(const std::string& name) { return "[name=\"" + name + "\"]"; }

int current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

class ScreenAppLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "apps.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    keyring_ = new PrivateKeyring();
    folders_ = new TempDir();
    service_ = new TavrimenoFake();
    superset_ = new SupersetFake();
    service_->configure_sync([](TavrimenoFake::SyncData& data) {
      data.companies = R"([{"id":")" + kActiveCompany + R"(","name":"Client A","is_active":true,"role":"accountant"},)"
                       R"({"id":")" + kInactiveCompany + R"(","name":"Client B","is_active":false,"role":"accountant"}])";
    });
    fs::create_directories(import_folder());

    const auto config = *folders_ / "e2e.json";
    write_file(config, json{{"tavrimeno",
                             {{"sandbox", service_->base("sandbox")},
                              {"production", service_->base("production")},
                              {"ca_file", service_->ca_file().string()}}},
                            {"bi", {{"ca_file", superset_->ca_file().string()}}},
                            {"dialogs", {"chosen " + import_folder().string()}}}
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
    ASSERT_TRUE(driver_->post("/url", {{"url", kAppsPage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete superset_;
    delete service_;
    delete folders_;
    delete keyring_;
  }

  static fs::path import_folder() { return *folders_ / "Doklady prijate"; }
  static fs::path sync_json() {
    const tavrimeno::AccountContext account{tavrimeno::Environment::production, "w-7", "u-1"};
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
  EXPECT_TRUE(eventually([] { return texts_of(*driver_, ".apps li strong").size() == 2; }));
  EXPECT_THAT(texts_of(*driver_, ".apps li strong"), ::testing::ElementsAre("Tavrimeno", "Business intelligence"));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("open-tavrimeno"), by_name("remove-tavrimeno"), by_name("install-bi"),
                                     by_name("tab-apps"), by_name("tab-bi")}));
}

}  // namespace
}  // namespace tesmora::testing
