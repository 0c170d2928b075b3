// The personal workspace of the built front end in the real main window, at
// the window's smallest size: its notes page, with a note copied to the X
// clipboard and the receipt that records it, a note saved as a file through
// the save dialog (answered by the test), and its model page connected to a
// fake local model engine.
#include <filesystem>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_ollama.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "scripted_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_clipboard.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

// Drives one running program through its notes, receipts, models and devices pages, with a single
// window and data folder shared by the whole suite. SetUpTestSuite starts the fake engine, writes
// the configuration and waits for the page; each test then clicks its way to the page it needs.
// Notes and receipts made by one test are still there for the next. The first test therefore has
// to run before the second, since it expects a space without notes and a receipts table of a
// single row.
const std::string kWorkspacePage = "tesmora://localhost/workspace.html?view=spaces";
// The receipt check expects "7" in its fourth cell, which matches the seven words of this text; a
// change of wording has to keep the two in step.
const std::string kNoteBody = "Budget trimestrale approvato, prossimo incontro a marzo.";
// Eleven words when 10, 24 and 25 are counted, matching the "11" expected in this note's receipt.
const std::string kHolidayBody = "Ferie di agosto: chiusura dal 10 al 24, riapertura il 25.";

std::string page_button(const std::string& page) { return "nav button[name=\"page\"][value=\"" + page + "\"]"; }

class ScreenPersonalWorkspace : public ::testing::Test {
 protected:
  // The temporary folder comes first because saved_folder() and dialog_file() dereference
  // folders_. The configuration file has to be on disk before the session starts, as the program
  // gets its path through the environment.
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    folders_ = new TempDir();
    engine_ = new FakeOllama();
    fs::create_directories(saved_folder());
    const auto config = *folders_ / "e2e.json";
    write_file(config, nlohmann::json{{"dialog_answers", dialog_file().string()}}.dump());
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_E2E_CONFIG", config.string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()}});
    // No --e2e-frontend: the program serves the front end it was built with.
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    // Both limits are in milliseconds and are set before the page is opened, so the page load
    // limit already covers that first navigation.
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kWorkspacePage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));
    // texts_of serves as a presence test here: it returns an empty list until an element matches.
    // Waiting for data-ready keeps the first test from clicking before the page says it is ready.
    ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "main.personal-workspace[data-ready=\"1\"]").empty(); }));
  }
  // The driver goes first, while the engine and the folders its program was given still exist. The
  // pointers start as null, so this also works when an ASSERT ended the setup early.
  static void TearDownTestSuite() {
    delete driver_;
    delete engine_;
    delete folders_;
  }

  // Where the save dialogs' answers put files.
  static fs::path saved_folder() { return *folders_ / "saved"; }
  // Where each test scripts its save dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }

  // The receipts the receipts page lists for the note titled `title`, each
  // as the texts of its cells.
  static std::vector<std::vector<std::string>> receipts_of(const std::string& title) {
    // Leaves the window on the receipts page, so a caller that goes on with notes has to click
    // back to them. The table is read once, without waiting: the result is empty when no row has
    // this title yet, and a caller expecting a new receipt repeats the call.
    click(*driver_, page_button("receipts"));
    const nlohmann::json rows = driver_->run(R"JS(
      const [title, done] = arguments;
      done([...document.querySelectorAll('tr[data-receipt]')]
        .map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent.trim()))
        .filter((cells) => cells[0] === title));
    )JS", nlohmann::json::array({title}));
    return rows.get<std::vector<std::vector<std::string>>>();
  }

  // Static because the suite's setup and teardown are static and run once for all tests; it also
  // lets the lambdas passed to eventually() use driver_ without a capture.
  static TempDir* folders_;
  static FakeOllama* engine_;
  static WebDriver* driver_;
};
TempDir* ScreenPersonalWorkspace::folders_ = nullptr;
FakeOllama* ScreenPersonalWorkspace::engine_ = nullptr;
WebDriver* ScreenPersonalWorkspace::driver_ = nullptr;

TEST_F(ScreenPersonalWorkspace, NotesPageFitsAndACopiedNoteReachesTheClipboardWithAReceipt) {
  click(*driver_, page_button("notes"));
  // Holds while no test has saved a note in this data folder.
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-empty", "Questo spazio non ha ancora note."));
  EXPECT_TRUE(screen_fits(*driver_, {by_name("new-note"), by_name("import"), by_name("archived"), by_name("q"),
                                     by_name("mode"), by_name("search"), by_name("create-space"),
                                     page_button("machine")}));

  click(*driver_, by_name("new-note"));
  type_into(*driver_, by_name("title"), "Verbale riunione");
  type_into(*driver_, by_name("body"), kNoteBody);
  type_into(*driver_, by_name("label"), "lavoro");
  EXPECT_TRUE(screen_fits(*driver_, {by_name("title"), by_name("body"), by_name("label"), by_name("save")}));
  EXPECT_TRUE(fields_labelled(*driver_));
  click(*driver_, by_name("save"));
  ASSERT_TRUE(wait_for_text(*driver_, "li.pw-note h3", "Verbale riunione"));
  EXPECT_TRUE(screen_fits(*driver_, {"li.pw-note " + by_name("edit"), "li.pw-note " + by_name("archive"),
                                     "li.pw-note " + by_name("copy"), "li.pw-note " + by_name("save-file")}));

  click(*driver_, "li.pw-note " + by_name("copy"));
  EXPECT_TRUE(wait_for_text(*driver_, "p.notice", "Copiato negli appunti."));
  std::optional<std::string> copied;
  // The notice does not prove that the text can already be read from the clipboard, so it is
  // polled. An absent text compares unequal to the note and leads to another try; the last value
  // read stays in `copied` for the failure message.
  EXPECT_TRUE(eventually([&] {
    copied = x_clipboard_text();
    return copied == kNoteBody;
  })) << "clipboard: " << copied.value_or("<none>");

  click(*driver_, page_button("receipts"));
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "tr[data-receipt] td").empty(); }));
  // Matches the cells of all receipts at once, so it also proves there is exactly one row of five
  // cells. The last cell may hold anything.
  EXPECT_THAT(texts_of(*driver_, "tr[data-receipt] td"),
              ::testing::ElementsAre("Verbale riunione", "Appunti", "Tutto", "7", ::testing::_));
  EXPECT_TRUE(screen_fits(*driver_, {"tr[data-receipt]"}));
}

TEST_F(ScreenPersonalWorkspace, ANoteSavedAsAFileIsWrittenWhereTheDialogSaysAndOnlyThenHasAReceipt) {
  // The two save dialogs: a file chosen, then cancelled.
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + (saved_folder() / "ferie.txt").string(), "cancel"});
  click(*driver_, page_button("notes"));
  click(*driver_, by_name("new-note"));
  type_into(*driver_, by_name("title"), "Piano ferie");
  type_into(*driver_, by_name("body"), kHolidayBody);
  click(*driver_, by_name("save"));
  std::string id;
  // The list may already hold the first test's note, so the new one is found by its title and then
  // addressed by its id. An empty id means the item is not there yet.
  ASSERT_TRUE(eventually([&] {
    const nlohmann::json found = driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      const note = [...document.querySelectorAll('li.pw-note')].find((item) => item.querySelector('h3')?.textContent === 'Piano ferie');
      done(note ? note.dataset.noteId : '');
    )JS");
    id = found.is_string() ? found.get<std::string>() : "";
    return !id.empty();
  }));
  // The trailing space is the descendant combinator: appending by_name("save-file") selects that
  // button inside this note alone.
  const std::string note = "li.pw-note[data-note-id=\"" + id + "\"] ";

  click(*driver_, note + by_name("save-file"));
  ASSERT_TRUE(wait_for_text(*driver_, "p.notice", "File salvato: ferie.txt."));
  // The file holds the body exactly, without the title or an added line end.
  EXPECT_EQ(read_file(saved_folder() / "ferie.txt"), kHolidayBody);
  std::vector<std::vector<std::string>> receipts;
  // Each try clicks the receipts button again before reading. Filtering by title keeps the first
  // test's receipt out of the result.
  EXPECT_TRUE(eventually([&] {
    receipts = receipts_of("Piano ferie");
    return !receipts.empty();
  }));
  EXPECT_THAT(receipts, ::testing::ElementsAre(::testing::ElementsAre("Piano ferie", "File", "Tutto", "11", ::testing::_)));

  // Cancelled: no file, no success, no second receipt.
  click(*driver_, page_button("notes"));
  click(*driver_, note + by_name("save-file"));
  // This wording differs from the notice of the first save, so a leftover notice cannot pass.
  // Waiting for it also makes sure the cancelled save has ended before files and receipts are
  // counted.
  ASSERT_TRUE(wait_for_text(*driver_, "p.notice", "Salvataggio annullato: nessun file è stato scritto."));
  EXPECT_THAT(list_names(saved_folder()), ::testing::ElementsAre("ferie.txt"));
  // The one receipt is that of the first save.
  EXPECT_EQ(receipts_of("Piano ferie").size(), 1u);
}

TEST_F(ScreenPersonalWorkspace, ModelsPageFitsAndConnectsTheEngineOnItsPort) {
  click(*driver_, page_button("models"));
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, "li[data-model=\"gemma3:1b\"]").empty(); }));
  // 1023 is the last of the system ports 0 to 1023, so it tests the refusal right at that edge.
  type_into(*driver_, by_name("port"), "1023");
  click(*driver_, by_name("connect"));
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-models p.error", "Porta locale non valida."));

  const std::string port = std::to_string(engine_->port());
  // type_into clears the field first, so the refused 1023 does not stay in front of the real port.
  type_into(*driver_, by_name("port"), port);
  click(*driver_, by_name("connect"));
  EXPECT_TRUE(wait_for_text(*driver_, ".pw-engine", "Collegato · Ollama 0.12.3 · Porta " + port));
  // Shows that the program really asked the fake engine, beyond what the page displays.
  EXPECT_EQ(engine_->requests_to("version").empty(), false);
  EXPECT_TRUE(screen_fits(*driver_, {by_name("port"), by_name("connect"), "li[data-model=\"gemma3:1b\"] " + by_name("pull"),
                                     by_name("model"), by_name("budget"), by_name("pull-custom")}));
  EXPECT_TRUE(fields_labelled(*driver_));
  click(*driver_, page_button("devices"));
  // An input has no text of its own, but each match still adds an entry to the list, so a
  // non-empty list means the field is there.
  ASSERT_TRUE(eventually([] { return !texts_of(*driver_, by_name("device-port")).empty(); }));
  EXPECT_TRUE(fields_labelled(*driver_));
}

}  // namespace
}  // namespace tesmora::testing
