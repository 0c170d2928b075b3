/*
 * Checks the local exchange folder from the first configure call to the batch summary. Most tests
 * send requests through the fixture's dispatcher, then compare the JSON answer with the folder
 * tree on disk and the stored configuration row, so a refusal must be right in all the places it
 * could leave a trace. The tests on company and year, linked folders and batch results build on
 * earlier steps in the same workspace, and their order matters. Writing a cut instruction file
 * needs a process-wide limit and therefore runs in a child process.
 */
#include "workspace/pohoda/pohoda_local.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "pohoda/pohoda_local_fixture.hpp"
#include "support/child_checks.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;
using tesmora::testing::write_file;

// The written file is compared with this text byte for byte, final newline included. It must stay
// longer than 100 bytes, because the test of a cut write relies on a limit of that size.
constexpr std::string_view kInstructions =
    "POHODA LOCAL WORKSPACE\n"
    "\n"
    "inbox: XML originals to preview in Tesmora.\n"
    "to-pohoda: reviewed copies ready for your manual Pohoda import.\n"
    "from-pohoda: save the native XML responses and exports here.\n"
    "\n"
    "In Pohoda, open the intended company and accounting year. Choose\n"
    "Soubor / Datova komunikace / XML import/export. Select ONE prepared\n"
    "XML file from to-pohoda, set the output to from-pohoda, enable duplicate\n"
    "batch checking, and keep the input original. Then return to Tesmora\n"
    "and check results. A prepared XML is not a confirmed accounting import.\n"
    "\n"
    "Official guide: https://www.stormware.cz/pohoda/xml/\n";

TEST_F(PohodaLocalTest, ConfiguringTheDefaultFolderMakesItsTree) {
  auto state = configure(nlohmann::json{{"use_default", true}});
  ASSERT_THAT(state, Succeeds());
  // The stored root is a resolved path, so the expected one is made canonical too; suggested_root
  // below is compared with the plain path under the data directory.
  const fs::path root = fs::canonical(ws_->data_dir() / "pohoda-local");
  EXPECT_EQ(tesmora::testing::list_names(root),
            (std::vector<std::string>{"START-HERE.txt", "from-pohoda", "inbox", "to-pohoda"}));
  EXPECT_EQ(read_file(root / "START-HERE.txt"), kInstructions);
  EXPECT_EQ(text("SELECT root FROM pohoda_local_config WHERE room_id='" + room_ + "'"), root.string());
  // The whole object is compared, so a key added to or removed from the state fails here. A new
  // configuration without a company or year shows them as "" and 0.
  const nlohmann::json expected{{"accounting_year", 0},
                                {"batches", nlohmann::json::array()},
                                {"cloud_required", false},
                                {"company_ico", ""},
                                {"configured", true},
                                {"context_locked", false},
                                {"execution", "manual_xml"},
                                {"inbox", (root / "inbox").string()},
                                {"incoming", (root / "from-pohoda").string()},
                                {"outgoing", (root / "to-pohoda").string()},
                                {"platform", "windows"},
                                {"root", root.string()},
                                {"suggested_root", (ws_->data_dir() / "pohoda-local").string()},
                                {"summary", {{"attention", 0}, {"ok", 0}, {"total", 0}, {"waiting", 0}}}};
  // The configure answer, the state request and the pohoda_local part of the room state must agree
  // on one object.
  EXPECT_EQ(*state, expected);
  EXPECT_EQ(*dispatch("tavrimeno/pohoda/local/state"), expected);
  EXPECT_EQ((*dispatch("tavrimeno/state"))["pohoda_local"], expected);
}

TEST_F(PohodaLocalTest, CompanyAndYearAreCheckedTrimmedAndKept) {
  // Each step configures the default folder with `data` on top of what the
  // steps before stored.
  struct Step {
    nlohmann::json data;
    const char* code;  // nullptr: succeeds
    std::string ico;
    std::uint32_t year;
  };
  // The expected company and year are what is stored after the step, so rows can't be reordered.
  // Values of another kind are ignored, not refused: "2026" as text, 2027.0 and -5 leave 2026 in
  // place. A whole number outside 2000 to 2200 is refused, except 0, which clears the year, just
  // as "" clears the company. The first company value also shows that a plain space and a no-break
  // space are trimmed.
  const Step steps[] = {
      {{{"company_ico", " 12345678\u00a0"}, {"accounting_year", 2026}}, nullptr, "12345678", 2026},
      {nlohmann::json::object(), nullptr, "12345678", 2026},
      {{{"accounting_year", "2026"}, {"company_ico", 12345678}}, nullptr, "12345678", 2026},
      {{{"accounting_year", 2027.0}}, nullptr, "12345678", 2026},
      {{{"accounting_year", -5}}, nullptr, "12345678", 2026},
      {{{"accounting_year", 1999}}, "pohoda_context", "12345678", 2026},
      {{{"accounting_year", 2201}}, "pohoda_context", "12345678", 2026},
      {{{"accounting_year", 2000}}, nullptr, "12345678", 2000},
      {{{"accounting_year", 2200}}, nullptr, "12345678", 2200},
      {{{"accounting_year", 0}}, nullptr, "12345678", 0},
      {{{"company_ico", "1234567"}}, "pohoda_context", "12345678", 0},
      {{{"company_ico", "1234567a"}}, "pohoda_context", "12345678", 0},
      {{{"company_ico", "１２３４５６７８"}}, "pohoda_context", "12345678", 0},
      {{{"company_ico", ""}}, nullptr, "", 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.data.dump());
    // The flag goes into a copy, and the configure call needs it in each step because the rows
    // carry only the values under test.
    nlohmann::json data = step.data;
    data["use_default"] = true;
    auto state = configure(data);
    if (step.code == nullptr) {
      ASSERT_THAT(state, Succeeds());
      EXPECT_EQ((*state)["company_ico"], step.ico);
      EXPECT_EQ((*state)["accounting_year"], step.year);
    } else {
      ASSERT_THAT(state, FailsWith(step.code));
    }
    // This runs after refused steps as well, so a refusal must leave the stored row untouched. For
    // example, after 1999 is refused the row still reads 12345678/2026.
    EXPECT_EQ(text("SELECT company_ico||'/'||accounting_year FROM pohoda_local_config"),
              step.ico + "/" + std::to_string(step.year));
  }
  // The same error code carries two messages: a bad year alone names only the year, while a bad
  // company names both fields.
  EXPECT_EQ(configure(nlohmann::json{{"use_default", true}, {"accounting_year", 1999}}).error().message,
            "Choose an accounting year from 2000 to 2200.");
  EXPECT_EQ(configure(nlohmann::json{{"use_default", true}, {"company_ico", "1"}}).error().message,
            "Use an eight-digit company IČO and an accounting year from 2000 to 2200.");
  // A year stored out of range (by an older program) blocks until changed.
  exec(ws_->store(), "UPDATE pohoda_local_config SET accounting_year=1990");
  EXPECT_THAT(configure(nlohmann::json{{"use_default", true}}), FailsWith("pohoda_context"));
  EXPECT_THAT(configure(nlohmann::json{{"use_default", true}, {"accounting_year", 2024}}), Succeeds());
}

TEST_F(PohodaLocalTest, FoldersThatAreNoPlainFolderAreRefused) {
  // With the base already resolved, the only link on the tested paths is the one made below.
  const fs::path base = fs::canonical(dir_.path());
  write_file(base / "file", "x");
  fs::create_directory(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
  };
  const Case cases[] = {
      {"relative root", {{"root", "real"}}, "folder_required"},
      {"no root", nlohmann::json::object(), "folder_required"},
      {"not an object", nlohmann::json::array(), "folder_required"},
      {"a file", {{"root", (base / "file").string()}}, "folder_required"},
      {"missing", {{"root", (base / "none").string()}}, "folder_required"},
      {"a symlinked root", {{"root", (base / "link").string()}}, "folder_required"},
  };
  // Each row fails with the same code and message, so the trace label is what tells a failing row
  // apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto refused = configure(c.data);
    ASSERT_THAT(refused, FailsWith(c.code));
    EXPECT_EQ(refused.error().message, "Choose an existing folder on this laptop.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_config"), 0);

  // A folder below a linked parent is stored under its real path.
  fs::create_directory(base / "real" / "pohoda");
  // Only a link as the last part of the path is refused. Here "link" is a parent, so the path
  // resolves to real/pohoda and that is what gets stored.
  auto state = configure(nlohmann::json{{"root", (base / "link" / "pohoda").string()}});
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["root"], (base / "real" / "pohoda").string());
}

TEST_F(PohodaLocalTest, AFolderWhoseRealPathIsNotTextIsRefused) {
  const fs::path base = fs::canonical(dir_.path());
  // The bytes EF and FF in this name do not form valid UTF-8. The request can't carry such a name
  // in JSON text, so the test reaches the folder through the link "latin1", whose own name is
  // plain ASCII.
  fs::create_directory(base / "na\xefve\xff");
  fs::create_directory(base / "na\xefve\xff" / "pohoda");
  fs::create_directory_symlink(base / "na\xefve\xff", base / "latin1");
  auto refused = configure(nlohmann::json{{"root", (base / "latin1" / "pohoda").string()}});
  ASSERT_THAT(refused, FailsWith("folder_required"));
  EXPECT_EQ(refused.error().message, "Choose an existing folder on this laptop.");
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_config"), 0);
  // The refusal has to come before the tree is made, so no inbox appears in the folder.
  EXPECT_FALSE(fs::exists(base / "na\xefve\xff" / "pohoda" / "inbox"));
}

TEST_F(PohodaLocalTest, ExistingEntriesAreLeftAsTheyAre) {
  const fs::path base = fs::canonical(dir_.path());
  fs::create_directory(base / "x");
  // A plain file takes the place where the inbox folder belongs.
  write_file(base / "x" / "inbox", "not a folder");
  auto refused = configure(nlohmann::json{{"root", (base / "x").string()}});
  ASSERT_THAT(refused, FailsWith("pohoda_folder_changed"));
  EXPECT_EQ(refused.error().message, "Choose a local Pohoda folder without moved directories or links.");
  EXPECT_EQ(count("SELECT count(*) FROM pohoda_local_config"), 0);
  // A refusal does not undo the folders already made: to-pohoda exists although inbox failed. The
  // instruction file and the stored row are absent, so the folder does not count as configured.
  EXPECT_TRUE(fs::is_directory(base / "x" / "to-pohoda"));
  EXPECT_FALSE(fs::exists(base / "x" / "START-HERE.txt"));

  fs::create_directory(base / "y");
  // An entry that already has the instruction file's name is kept, whether it is a file with other
  // text or, as in "z", even a directory, and configuring still succeeds.
  write_file(base / "y" / "START-HERE.txt", "mine");
  ASSERT_THAT(configure(nlohmann::json{{"root", (base / "y").string()}}), Succeeds());
  EXPECT_EQ(read_file(base / "y" / "START-HERE.txt"), "mine");
  fs::create_directory(base / "z");
  fs::create_directory(base / "z" / "START-HERE.txt");
  ASSERT_THAT(configure(nlohmann::json{{"root", (base / "z").string()}}), Succeeds());
  EXPECT_TRUE(fs::is_directory(base / "z" / "START-HERE.txt"));
}

TEST_F(PohodaLocalTest, ALinkedDefaultFolderIsRefused) {
  fs::create_directory(dir_.path() / "elsewhere");
  // The link is placed before the first configure call, so the default folder is found as a link
  // instead of being created.
  fs::create_directory_symlink(dir_.path() / "elsewhere", ws_->data_dir() / "pohoda-local");
  auto refused = configure(nlohmann::json{{"use_default", true}});
  ASSERT_THAT(refused, FailsWith("pohoda_folder_changed"));
  EXPECT_EQ(refused.error().message, "Choose a workspace without links.");
}

TEST_F(PohodaLocalTest, AFolderSwappedForALinkFailsTheState) {
  const fs::path root = configure_default();
  // The link leads to the very same folder under its new name, so the contents are still
  // reachable. The state must fail because inbox is now a link, not because anything is lost.
  fs::rename(root / "inbox", root / "old-inbox");
  fs::create_directory_symlink(root / "old-inbox", root / "inbox");
  auto state = dispatch("tavrimeno/pohoda/local/state");
  ASSERT_THAT(state, FailsWith("pohoda_folder_changed"));
  // The room state still answers, with the folder's error inside.
  auto room = dispatch("tavrimeno/state");
  ASSERT_THAT(room, Succeeds());
  EXPECT_EQ((*room)["pohoda_local"],
            (nlohmann::json{{"configured", false}, {"error", "Choose a local Pohoda folder without moved directories or links."}}));
  // Loading the workspace directly runs the same folder check, so code that skips the dispatcher
  // gets the same error.
  auto loaded = load_pohoda_workspace(ws_->store(), platform::system_local_files(), room_);
  EXPECT_THAT(loaded, FailsWith("pohoda_folder_changed"));
}

TEST_F(PohodaLocalTest, StateWithoutAFolderAndOtherPaths) {
  auto state = dispatch("tavrimeno/pohoda/local/state");
  ASSERT_THAT(state, Succeeds());
  std::vector<std::string> keys;
  // The JSON object iterates in ascending key order, so the expected list is sorted. The folder
  // paths and the company context are absent until a folder is configured.
  for (const auto& [key, value] : state->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"batches", "cloud_required", "configured", "execution", "platform",
                                            "suggested_root", "summary"}));
  EXPECT_THAT(load_pohoda_workspace(ws_->store(), platform::system_local_files(), room_),
              FailsWith("pohoda_folder_required"));
  // No folder is configured here, yet the unknown action gets its own error; the known actions
  // below get the missing-folder error.
  auto unknown = dispatch("tavrimeno/pohoda/local/states");
  ASSERT_THAT(unknown, FailsWith("pohoda_local_action"));
  EXPECT_EQ(unknown.error().message, "Create a workspace, preview XML, prepare a batch, or check returned results.");
  for (const char* path : {"tavrimeno/pohoda/local/add", "tavrimeno/pohoda/local/scan",
                           "tavrimeno/pohoda/local/prepare"}) {
    EXPECT_THAT(dispatch(path, nlohmann::json::object()), FailsWith("pohoda_folder_required"));
  }
}

TEST_F(PohodaLocalTest, SummaryCountsEveryItemByItsFirstResult) {
  configure_default();
  // Rows are inserted directly so that their results can repeat an id. In B-1, item 1 matches "ok"
  // first and its later "error" is ignored, while item 2 matches "error". Item 3 of B-2 has no
  // result and waits. That gives ok 1, attention 1, waiting 1, total 3.
  exec(ws_->store(),
       "INSERT INTO pohoda_local_batches(room_id,batch_id,sha256,filename,company_ico,accounting_year,items,results,"
       "created_at) VALUES('" + room_ + R"(','B-1','a','a.xml','12345678',2026,'[{"id":"1"},{"id":"2"}]',)"
       R"('[{"id":"2","status":"error"},{"id":"1","status":"ok"},{"id":"1","status":"error"}]','2026-01-01T00:00:00.000Z'),)"
       "('" + room_ + R"(','B-2','b','b.xml','12345678',2026,'[{"id":"3"}]','[]','2026-01-02T00:00:00.000Z'))");
  auto state = dispatch("tavrimeno/pohoda/local/state");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["summary"], (nlohmann::json{{"attention", 1}, {"ok", 1}, {"total", 3}, {"waiting", 1}}));
  // The batch created last comes first: B-2 is dated a day after B-1.
  EXPECT_EQ((*state)["batches"][0]["batch_id"], "B-2");
  EXPECT_EQ((*state)["batches"][1],
            (nlohmann::json{{"accounting_year", 2026},
                            {"batch_id", "B-1"},
                            {"company_ico", "12345678"},
                            {"created_at", "2026-01-01T00:00:00.000Z"},
                            {"filename", "a.xml"},
                            {"items", nlohmann::json::parse(R"([{"id":"1"},{"id":"2"}])")},
                            {"results", nlohmann::json::parse(R"([{"id":"2","status":"error"},{"id":"1","status":"ok"},)"
                                                              R"({"id":"1","status":"error"}])")}}));
  // The context is locked here with batches stored, while a newly configured folder without
  // batches reports false.
  EXPECT_EQ((*state)["context_locked"], true);

  // Ids that are not text compare exactly: 1 is not 1.0, a missing id is null.
  exec(ws_->store(), R"(UPDATE pohoda_local_batches SET items='[{"id":1},{"x":0},{"id":1.0}]',)"
                     R"(results='[{"id":1.0,"status":"error"},{"id":null,"status":"ok"},{"id":1,"status":"ok"}]')"
                     " WHERE batch_id='B-1'");
  // Integer 1 takes the third result, "ok"; the item without an id takes the null result, also
  // "ok"; 1.0 takes "error". With the waiting item of B-2, that makes ok 2, attention 1, waiting
  // 1, total 4.
  EXPECT_EQ((*dispatch("tavrimeno/pohoda/local/state"))["summary"],
            (nlohmann::json{{"attention", 1}, {"ok", 2}, {"total", 4}, {"waiting", 1}}));
}

// In a child: the file size limit cuts the instruction file's write.
void cut_instructions_scenario(const fs::path& root) {
  // The limit lowers the hard maximum too, and an unprivileged process can't raise that again, so
  // this must not run in the main test process. SIGXFSZ is ignored first because its default
  // action would kill the child; ignored, the oversized write returns an error that the code under
  // test can handle.
  tesmora::testing::ChildChecks checks;
  checks.run([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    checks.expect(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
    auto written = write_pohoda_instruction_file(root);
    checks.expect(!written && written.error().code == "io_error", "the write fails with io_error");
    // symlink_status looks at the entry itself, so even a dangling link left under this name would
    // be noticed.
    checks.expect(!fs::exists(fs::symlink_status(root / "START-HERE.txt")), "no cut instruction file stays");
  });
  checks.finish();
}

TEST_F(PohodaLocalTest, ACutInstructionFileIsRemovedAndWrittenLater) {
  // The threadsafe style starts the test binary again for the child, so the lines above the death
  // test run there a second time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path root = fs::canonical(dir_.path()) / "exchange";
  fs::create_directory(root);
  EXPECT_EXIT(cut_instructions_scenario(root), ::testing::ExitedWithCode(0), "");
  // The limit applied only to the child, so this process can write the file in full.
  ASSERT_THAT(configure(nlohmann::json{{"root", root.string()}}), Succeeds());
  EXPECT_EQ(read_file(root / "START-HERE.txt"), kInstructions);
}

}  // namespace
}  // namespace tesmora::workspace::testing
