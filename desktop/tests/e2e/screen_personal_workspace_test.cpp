// The personal workspace of the built front end in the real main window, at
// the window's smallest size: its notes page, with a note copied to the X
// clipboard and the receipt that records it, and its model page connected to
// a fake local model engine.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_ollama.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_clipboard.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kWorkspacePage = "tesmora://localhost/workspace.html?view=spaces";
const std::string kNoteBody = "Budget trimestrale approvato, prossimo incontro a marzo.";

std::string page_button(const std::string& page) { return "nav button[name=\"page\"][value=\"" + page + "\"]"; }

class ScreenPersonalWorkspace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    folders_ = new TempDir();
    engine_ = new FakeOllama();
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kWorkspacePage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
    ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "main.personal-workspace[data-ready=\"1\"]").empty(); }));
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete engine_;
    delete folders_;
  }

  static TempDir* folders_;
  static FakeOllama* engine_;
  static WebDriver* driver_;
};
TempDir* ScreenPersonalWorkspace::folders_ = nullptr;
FakeOllama* ScreenPersonalWorkspace::engine_ = nullptr;
WebDriver* ScreenPersonalWorkspace::driver_ = nullptr;

TEST_F(ScreenPersonalWorkspace, NotesPageFitsAndACopiedNoteReachesTheClipboardWithAReceipt) {
  click(*driver_, page_button("notes"));
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-empty", "Questo spazio non ha ancora note."));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("new-note"), by_name("import"), by_name("archived"), by_name("q"),
                                     by_name("mode"), by_name("search"), by_name("create-space"),
                                     page_button("machine")}));

  click(*driver_, by_name("new-note"));
  type_into(*driver_, by_name("title"), "Verbale riunione");
  type_into(*driver_, by_name("body"), kNoteBody);
  type_into(*driver_, by_name("label"), "lavoro");
  EXPECT_TRUE(screen_fits(*driver_, {by_name("title"), by_name("body"), by_name("label"), by_name("save")}));
  click(*driver_, by_name("save"));
  ASSERT_TRUE(wait_for_text(*driver_, "li.pw-note h3", "Verbale riunione"));
  EXPECT_TRUE(screen_fits(*driver_, {"li.pw-note " + by_name("edit"), "li.pw-note " + by_name("archive"),
                                     "li.pw-note " + by_name("copy"), "li.pw-note " + by_name("save-file")}));

  click(*driver_, "li.pw-note " + by_name("copy"));
  EXPECT_TRUE(wait_for_text(*driver_, "p.notice", "Copiato negli appunti."));
  std::optional<std::string> copied;
  EXPECT_TRUE(eventually([&] {
    copied = x_clipboard_text();
    return copied == kNoteBody;
  })) << "clipboard: " << copied.value_or("<none>");

  click(*driver_, page_button("receipts"));
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "tr[data-receipt] td").empty(); }));
  EXPECT_THAT(texts_of(*driver_, "tr[data-receipt] td"),
              ::testing::ElementsAre("Verbale riunione", "Appunti", "Tutto", "7", ::testing::_));
  EXPECT_TRUE(screen_fits(*driver_, {"tr[data-receipt]"}));
}

TEST_F(ScreenPersonalWorkspace, ModelsPageFitsAndConnectsTheEngineOnItsPort) {
  click(*driver_, page_button("models"));
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "li[data-model=\"gemma3:1b\"]").empty(); }));
  type_into(*driver_, by_name("port"), "1023");
  click(*driver_, by_name("connect"));
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-models p.error", "Porta locale non valida."));

  const std::string port = std::to_string(engine_->port());
  type_into(*driver_, by_name("port"), port);
  click(*driver_, by_name("connect"));
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-engine", "Collegato · Ollama 0.12.3 · Porta " + port));
  EXPECT_EQ(engine_->requests_to("version").empty(), false);
  EXPECT_TRUE(screen_fits(*driver_, {by_name("port"), by_name("connect"), "li[data-model=\"gemma3:1b\"] " + by_name("pull"),
                                     by_name("model"), by_name("budget"), by_name("pull-custom")}));
}

}  // namespace
}  // namespace tesmora::testing
