// The room page of the personal workspace ("workspace.html?view=room") of the
// built front end in the real main window at its smallest size: a room with
// messages and files, a file picked through the file input, an upload that
// goes on from the page's queue after a reload, a stored file saved through
// the save dialog (answered by the test) and a published view shown in its
// sandboxed frame. The pages keep their website data on disk, as in the
// shipped program.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "program_run.hpp"
#include "screen_check.hpp"
#include "scripted_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRoomViewPage = "tesmora://localhost/workspace.html?view=room";
const std::string kStatements = "date;amount\n2026-10-01;120.50\n2026-10-02;-48.00\n";
constexpr std::size_t kChunk = 262144;

class ScreenRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto built = fs::path(required_env("TESMORA_E2E_FRONTEND")) / "workspace.html";
    ASSERT_TRUE(fs::is_regular_file(built)) << "The front end is not built (" << built << ").";
    folders_ = new TempDir();
    fs::create_directories(saved_folder());
    const auto config = *folders_ / "e2e.json";
    write_file(config, nlohmann::json{{"dialog_answers", dialog_file().string()}}.dump());
    driver_ = new WebDriver({{"XDG_DATA_HOME", (*folders_ / "data").string()},
                             {"XDG_CONFIG_HOME", (*folders_ / "config").string()},
                             {"HOME", (*folders_ / "home").string()},
                             {"TESMORA_WORKSPACE_DATA", (*folders_ / "ws").string()},
                             {"TESMORA_E2E_CONFIG", config.string()},
                             {"TESMORA_E2E_WEBSITE_DATA", "1"}});
    driver_->start_session(required_env("TESMORA_E2E_BINARY"), {});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
    ASSERT_TRUE(driver_->post("/url", {{"url", kRoomViewPage}}).ok());
    ASSERT_TRUE(show_at_smallest_size(*driver_));

    // The personal space's room, with three messages and one file.
    room_id_ = request("room/create", {{"space_id", "personal"}, {"name", "Quarter close"}})["room"]["id"];
    ASSERT_EQ(room_id_.size(), 64u);
    const char* bodies[] = {"The bank statements for October are in.",
                            "Thanks. I will match them with the invoices tomorrow morning.",
                            "Supplier invoice 2026-0412 is still missing its delivery note."};
    int n = 0;
    for (const char* body : bodies) {
      request("room/send", {{"room_id", room_id_}, {"body", body}, {"operation_id", "seed-message-000" + std::to_string(++n)}});
    }
    store_file("seed-file-0000-0001", "October statements.csv", kStatements);
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete folders_;
  }

  // One workspace request through the page's bridge; a refusal fails the test.
  static nlohmann::json request(const std::string& path, const nlohmann::json& data) {
    const nlohmann::json answer = invoke(*driver_, "workspace_request", {{"path", path}, {"data", data}});
    EXPECT_TRUE(answer.contains("ok")) << path << ": " << answer.dump();
    return answer.value("ok", nlohmann::json());
  }

  static void store_file(const std::string& id, const std::string& name, const std::string& bytes) {
    request("room/file/start", {{"room_id", room_id_}, {"file_id", id}, {"name", name},
                                {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    for (std::size_t at = 0, position = 0; at < bytes.size(); at += kChunk, ++position) {
      request("room/file/put", {{"room_id", room_id_}, {"file_id", id}, {"position", position},
                                {"bytes", base64_encode(std::string_view(bytes).substr(at, kChunk))}});
    }
    request("room/file/finish", {{"room_id", room_id_}, {"file_id", id}});
  }

  // The room's file called `name` as the room state lists it; null (and a
  // failure naming the state) when there is none.
  static nlohmann::json stored_file(const std::string& name) {
    const nlohmann::json state = request("room/state?space=personal", nullptr);
    for (const auto& file : state["current"]["files"]) {
      if (file.value("name", "") == name) return file;
    }
    ADD_FAILURE() << "no file " << name << " in " << state.dump();
    return nullptr;
  }

  // Where the save dialogs' answers put downloads.
  static fs::path saved_folder() { return *folders_ / "saved"; }
  // Where each test scripts its save dialogs' answers.
  static fs::path dialog_file() { return *folders_ / "dialog-answers.json"; }

  static TempDir* folders_;
  static WebDriver* driver_;
  static std::string room_id_;
};
TempDir* ScreenRoom::folders_ = nullptr;
WebDriver* ScreenRoom::driver_ = nullptr;
std::string ScreenRoom::room_id_;

TEST_F(ScreenRoom, RoomWithMessagesAndFilesFitsTheSmallestWindow) {
  // The page reads the room again within 2.5 s; the stored file posted a message of its own.
  ASSERT_TRUE(eventually([] { return texts_of(*driver_, ".room-messages li .body").size() == 4; }));
  EXPECT_THAT(texts_of(*driver_, ".room-messages li .body"),
              ::testing::ElementsAre("The bank statements for October are in.",
                                     "Thanks. I will match them with the invoices tomorrow morning.",
                                     "Supplier invoice 2026-0412 is still missing its delivery note.",
                                     "Shared the file October statements.csv"));
  ASSERT_TRUE(wait_for_text(*driver_, ".room-files li .file-name", "October statements.csv"));
  EXPECT_TRUE(wait_for_text(*driver_, ".room-list li[aria-current] .room-name", "Quarter close"));
  EXPECT_TRUE(screen_fits(*driver_, {".room-header h2", ".room-messages " + by_name("body"),
                                     ".room-messages " + by_name("send"), by_name("compute"),
                                     ".room-files " + by_name("download"), ".room-files input[type=\"file\"]",
                                     by_name("run"), by_name("code")}));

  type_into(*driver_, ".room-messages " + by_name("body"), "Matched 42 of 45 lines.");
  click(*driver_, ".room-messages " + by_name("send"));
  ASSERT_TRUE(eventually([] {
    const auto bodies = texts_of(*driver_, ".room-messages li .body");
    return !bodies.empty() && bodies.back() == "Matched 42 of 45 lines.";
  }));
  EXPECT_TRUE(texts_of(*driver_, ".room-screen .error").empty());
}

TEST_F(ScreenRoom, AFilePickedThroughTheInputShowsProgressThenTheStoredFile) {
  const fs::path picked = *folders_ / "Ledger 2026.bin";
  std::string bytes(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  write_file(picked, bytes);

  // Every share of progress the page shows is noted as it appears.
  driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    window.__progress = [];
    new MutationObserver(() => {
      for (const node of document.querySelectorAll('.room-files p.progress')) {
        const share = node.dataset.progress;
        if (window.__progress.at(-1) !== share) window.__progress.push(share);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
    done(true);
  )JS");
  auto input = driver_->post("/element", {{"using", "css selector"}, {"value", ".room-files input[type=\"file\"]"}});
  ASSERT_TRUE(input.ok()) << input.value.dump();
  const std::string element = input.value.begin().value().get<std::string>();
  auto picked_answer = driver_->post("/element/" + element + "/value", {{"text", picked.string()}});
  ASSERT_TRUE(picked_answer.ok()) << picked_answer.value.dump();

  ASSERT_TRUE(wait_for_text(*driver_, ".room-files .notice", "File stored in the room."));
  ASSERT_TRUE(eventually([] {
    const auto names = texts_of(*driver_, ".room-files li .file-name");
    return std::find(names.begin(), names.end(), "Ledger 2026.bin") != names.end();
  }));
  const nlohmann::json seen = driver_->run("arguments[0](window.__progress);");
  ASSERT_TRUE(seen.is_array()) << seen.dump();
  EXPECT_GE(seen.size(), 2u) << seen.dump();  // at least one share below 100 and then 100
  EXPECT_EQ(seen.back(), "100") << seen.dump();

  // The room holds the picked bytes.
  const nlohmann::json stored = stored_file("Ledger 2026.bin");
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("size", 0u), bytes.size());
  EXPECT_EQ(stored.value("sha256", ""), sha256_hex(bytes));
}

// The page left while sending: its queue holds the picked file itself (as a
// Blob in IndexedDB) and the room the first chunks. Loaded again, the page
// sends the rest from the queued file and empties the queue.
TEST_F(ScreenRoom, AnUploadLeftByAReloadGoesOnFromTheQueuedFile) {
  const fs::path picked = *folders_ / "Ledger resumed.bin";
  std::string bytes(12 * kChunk + 1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 13) & 0xff);
  write_file(picked, bytes);
  const std::string file_id = "resumed-file-0000-0001";

  // The queue entry the page writes when a file is picked.
  driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'queued-pick';
    document.body.append(input);
    done(true);
  )JS");
  auto input = driver_->post("/element", {{"using", "css selector"}, {"value", "#queued-pick"}});
  ASSERT_TRUE(input.ok()) << input.value.dump();
  ASSERT_TRUE(driver_->post("/element/" + input.value.begin().value().get<std::string>() + "/value",
                            {{"text", picked.string()}}).ok());
  const nlohmann::json queued = driver_->run(R"JS(
    const [room, id, sha256, done] = arguments;
    const file = document.getElementById('queued-pick').files[0];
    const open = indexedDB.open('tesmora.room.transfer.v1', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('uploads', { keyPath: 'id' });
    open.onerror = () => done({ error: String(open.error) });
    open.onsuccess = () => {
      const transaction = open.result.transaction('uploads', 'readwrite');
      transaction.objectStore('uploads').put({ id, room, name: file.name, file, sha256 });
      transaction.oncomplete = () => { open.result.close(); done(true); };
      transaction.onerror = () => done({ error: String(transaction.error) });
    };
  )JS", nlohmann::json::array({room_id_, file_id, sha256_hex(bytes)}));
  ASSERT_EQ(queued, true) << queued.dump();
  // The room got chunks 0 to 4 before the page went away.
  request("room/file/start", {{"room_id", room_id_}, {"file_id", file_id}, {"name", "Ledger resumed.bin"},
                              {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
  for (std::size_t position = 0; position < 5; ++position) {
    request("room/file/put", {{"room_id", room_id_}, {"file_id", file_id}, {"position", position},
                              {"bytes", base64_encode(std::string_view(bytes).substr(position * kChunk, kChunk))}});
  }

  ASSERT_TRUE(driver_->post("/refresh", nlohmann::json::object()).ok());
  ASSERT_TRUE(wait_for_text(*driver_, ".room-files .notice", "File stored in the room."));
  const nlohmann::json stored = stored_file("Ledger resumed.bin");
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.value("size", 0u), bytes.size());
  EXPECT_EQ(stored.value("sha256", ""), sha256_hex(bytes));
  EXPECT_EQ(driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const open = indexedDB.open('tesmora.room.transfer.v1', 1);
    open.onsuccess = () => {
      const count = open.result.transaction('uploads').objectStore('uploads').count();
      count.onsuccess = () => { open.result.close(); done(count.result); };
    };
  )JS"), 0);
}

TEST_F(ScreenRoom, ADownloadedFileIsWrittenWhereTheDialogSaysAndACancelledOneNowhere) {
  // The two save dialogs: a file chosen, then cancelled.
  const ScriptedDialogs dialogs(dialog_file(), {"chosen " + (saved_folder() / "statements.csv").string(), "cancel"});
  const std::string row = ".room-files li[data-file=\"seed-file-0000-0001\"] ";
  ASSERT_TRUE(wait_for_text(*driver_, row + ".file-name", "October statements.csv"));
  click(*driver_, row + by_name("download"));
  ASSERT_TRUE(wait_for_text(*driver_, row + ".notice", "Saved statements.csv."));
  EXPECT_EQ(read_file(saved_folder() / "statements.csv"), kStatements);
  // Only the chosen file: the temporary one it was written under is gone.
  EXPECT_THAT(list_names(saved_folder()), ::testing::ElementsAre("statements.csv"));

  click(*driver_, row + by_name("download"));
  ASSERT_TRUE(wait_for_text(*driver_, row + ".notice", "Not saved: the save was cancelled."));
  EXPECT_TRUE(texts_of(*driver_, row + ".error").empty());
  EXPECT_THAT(list_names(saved_folder()), ::testing::ElementsAre("statements.csv"));
  EXPECT_EQ(read_file(saved_folder() / "statements.csv"), kStatements);
}

TEST_F(ScreenRoom, APublishedViewRunsItsScriptInAFrameThatCannotReachThePage) {
  const nlohmann::json output = {
      {"title", "Totals by month"},
      {"html", "<!doctype html><style>h1 { color: rgb(1, 2, 3); }</style><h1 id=\"heading\">Totals by month</h1>"
               "<p id=\"note\">waiting</p>"
               "<script>document.getElementById('note').textContent = 'October ' + (100 + 20.5).toFixed(2);</script>"},
      {"controls", nlohmann::json::array()}};
  const nlohmann::json published = request("room/view/publish", {{"room_id", room_id_}, {"view_id", "seed-view-0000-0001"},
                                                                 {"file_id", ""}, {"code", "def render(data, params):\n  return {}\n"},
                                                                 {"params", nlohmann::json::object()}, {"output", output}});
  ASSERT_EQ(published.value("saved", false), true) << published.dump();
  click(*driver_, ".view-list li[data-view=\"seed-view-0000-0001\"] " + by_name("open-view"));
  ASSERT_TRUE(eventually([] { return driver_->run("arguments[0](!!document.querySelector('iframe.view-frame'));") == true; }));
  EXPECT_EQ(driver_->run("arguments[0](document.querySelector('iframe.view-frame').getAttribute('sandbox'));"),
            "allow-scripts");
  EXPECT_EQ(driver_->run("arguments[0](document.querySelector('iframe.view-frame').src);"), "tesmora-view://localhost/");
  // Its document is of another origin: the page cannot look into it either.
  EXPECT_EQ(driver_->run("arguments[0](document.querySelector('iframe.view-frame').contentDocument === null);"), true);
  EXPECT_TRUE(screen_fits(*driver_, {"iframe.view-frame", by_name("publish")}));

  auto frame = driver_->post("/element", {{"using", "css selector"}, {"value", "iframe.view-frame"}});
  ASSERT_TRUE(frame.ok()) << frame.value.dump();
  ASSERT_TRUE(driver_->post("/frame", {{"id", frame.value}}).ok());
  EXPECT_TRUE(wait_for_text(*driver_, "#heading", "Totals by month"));
  // The view's own inline script wrote this, and its inline style applies.
  EXPECT_TRUE(wait_for_text(*driver_, "#note", "October 120.50"));
  const nlohmann::json reach = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const tryRead = (read) => { try { return String(read()); } catch (error) { return error.name; } };
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (event) => blocked.push(event.violatedDirective));
    const answer = (fetched) => setTimeout(() => done({
      shell: tryRead(() => typeof window.parent.tesmoraShell),
      ownShell: tryRead(() => typeof window.tesmoraShell),
      storage: tryRead(() => window.localStorage.length),
      parentStorage: tryRead(() => window.parent.localStorage.length),
      parentPage: tryRead(() => window.parent.document.title),
      origin: self.origin,
      color: getComputedStyle(document.getElementById('heading')).color,
      fetched,
      blocked,
    }), 200);
    fetch('http://127.0.0.1:9/').then(() => 'reached', (error) => error.name).then(answer);
  )JS");
  ASSERT_TRUE(driver_->post("/frame", {{"id", nullptr}}).ok());
  EXPECT_EQ(reach.value("shell", ""), "SecurityError") << reach.dump();
  EXPECT_EQ(reach.value("ownShell", ""), "undefined") << reach.dump();
  EXPECT_EQ(reach.value("storage", ""), "SecurityError") << reach.dump();
  EXPECT_EQ(reach.value("parentStorage", ""), "SecurityError") << reach.dump();
  EXPECT_EQ(reach.value("parentPage", ""), "SecurityError") << reach.dump();
  EXPECT_EQ(reach.value("origin", ""), "null") << reach.dump();
  EXPECT_EQ(reach.value("color", ""), "rgb(1, 2, 3)") << reach.dump();
  // The network: refused by the frame's policy before any connection.
  EXPECT_EQ(reach.value("fetched", ""), "TypeError") << reach.dump();
  EXPECT_THAT(reach.value("blocked", nlohmann::json::array()), ::testing::Contains("connect-src")) << reach.dump();
  // The page itself still reaches its bridge.
  EXPECT_EQ(driver_->run("arguments[0](typeof window.tesmoraShell);"), "object");

  // The view frame's address is let through for frames only: sent there
  // itself, the window comes back to its page.
  driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    done(true);
    setTimeout(() => { location.href = 'tesmora-view://localhost/'; }, 50);
  )JS");
  EXPECT_TRUE(eventually([] {
    return driver_->run("arguments[0](location.href + ' ' + !!document.querySelector('.room-screen'));") ==
           kRoomViewPage + " true";
  }));
}

}  // namespace
}  // namespace tesmora::testing
