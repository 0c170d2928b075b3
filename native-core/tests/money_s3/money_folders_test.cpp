/*
 * Follows the exchange folder from saving a root, which creates from-money-s3 and to-money-s3
 * beneath it, through scanning the incoming side to reading one chosen original. Saving goes
 * through the dispatcher, while tests that need their own file layer or clock call the scan and
 * read functions directly. Scanning and selecting need a saved folder first. An original is ready
 * only if it is a regular, non-empty XML file within the size limit that has not changed for five
 * seconds. Announcements are stored in tavrimeno_room_events, and counting them by key prefix
 * shows that repeats add nothing.
 */
#include "core/sha256.hpp"
#include "workspace/money_s3/money_folders.hpp"

#include <set>
#include <sys/stat.h>  // mkfifo, to make a FIFO fixture

#include <nlohmann/json.hpp>

#include "money_fixture.hpp"
#include "support/churning_entry.hpp"
#include "support/pass_through_files.hpp"

namespace tesmora::workspace::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST_F(MoneyFolderTest, SavingTheDefaultFolderCreatesItAndAnnouncesItOnce) {
  auto before = dispatch("tavrimeno/money/folders");
  ASSERT_THAT(before, Succeeds());
  const std::string suggested = (dir_.path() / "ws" / "money-s3-exchange").string();
  EXPECT_EQ(*before, (nlohmann::json{{"configured", false}, {"device_required", false}, {"suggested_root", suggested}}));

  // The second save must give the same answer and, as the counts below show, add neither a row nor
  // an event.
  for (int i = 0; i < 2; ++i) {
    auto saved = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
    ASSERT_THAT(saved, Succeeds());
    // canonical() needs an existing path, so it can only run after the save. The answer gives the
    // real path for the root and its two folders but leaves suggested_root as it was first
    // offered, which matters when the temporary directory lies behind a link.
    const fs::path root = fs::canonical(suggested);
    EXPECT_EQ(*saved, (nlohmann::json{{"configured", true},
                                      {"device_required", false},
                                      {"incoming", (root / "from-money-s3").string()},
                                      {"outgoing", (root / "to-money-s3").string()},
                                      {"root", root.string()},
                                      {"suggested_root", suggested}}));
  }
  EXPECT_TRUE(fs::is_directory(fs::path(suggested) / "to-money-s3"));
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_money_folders"), 1);
  // The colon matters: it keeps the "money-folder-found:" events of a scan out of this count.
  ASSERT_EQ(events("money-folder:"), 1);
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  const nlohmann::json& event = (*state)["events"][0];
  EXPECT_EQ(event["document"], "Folder exchange");
  EXPECT_EQ(event["connector"], "money_s3");
  EXPECT_EQ(event["body"],
            "My laptop folder is ready. Put Money S3 XML in from-money-s3; reviewed exports go into to-money-s3. "
            "No Money S3 device pairing is needed.");
  EXPECT_EQ(event["detail"], (nlohmann::json{{"accounting_import_confirmed", false},
                                             {"device_required", false},
                                             {"root", fs::canonical(suggested).string()}}));

  // Another root is another announcement; existing content stays.
  fs::create_directories(dir_.path() / "other" / "from-money-s3");
  tesmora::testing::write_file(dir_.path() / "other" / "from-money-s3" / "kept.xml", "x");
  ASSERT_THAT(dispatch("tavrimeno/money/folders/save", nlohmann::json{{"root", (dir_.path() / "other").string()}}), Succeeds());
  EXPECT_EQ(events("money-folder:"), 2);
  EXPECT_EQ(tesmora::testing::read_file(dir_.path() / "other" / "from-money-s3" / "kept.xml"), "x");
}

TEST_F(MoneyFolderTest, SavingRefusesWhatIsNoFolderOnThisLaptop) {
  tesmora::testing::write_file(dir_.path() / "file.xml", "x");
  fs::create_directory(dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "linked");
  // Besides missing, relative and non-directory roots, this covers a link to a real directory, the
  // text "true" in place of the boolean, and a number as root. All get the same refusal.
  for (const nlohmann::json& data : {nlohmann::json::object(), nlohmann::json{{"root", ""}}, nlohmann::json{{"root", "relative/path"}},
                                     nlohmann::json{{"root", (dir_.path() / "file.xml").string()}},
                                     nlohmann::json{{"root", (dir_.path() / "missing").string()}},
                                     nlohmann::json{{"root", (dir_.path() / "linked").string()}}, nlohmann::json{{"use_default", "true"}},
                                     nlohmann::json{{"root", 7}}}) {
    SCOPED_TRACE(data.dump());
    auto refused = dispatch("tavrimeno/money/folders/save", data);
    ASSERT_THAT(refused, FailsWith("folder_required"));
    EXPECT_EQ(refused.error().message, "Choose an existing folder on this laptop.");
  }
  // Here the link sits where the default folder would be created. It must be neither followed nor
  // replaced, and it fails with a different code from a badly chosen root.
  fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "ws" / "money-s3-exchange");
  auto link = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
  ASSERT_THAT(link, FailsWith("money_folder_changed"));
  EXPECT_EQ(link.error().message, "Choose a Money S3 folder without links.");
  // Neither the refused roots nor the refused default may leave a saved folder or an announcement
  // behind.
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_money_folders"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 0);
}

TEST_F(MoneyFolderTest, AFolderThatChangedFailsUntilSavedAgain) {
  const fs::path incoming = save_default();
  const fs::path root = incoming.parent_path();
  // Only the outgoing folder goes missing, yet loading and scanning must both fail, although a
  // scan reads just the incoming one.
  fs::remove(root / "to-money-s3");
  for (const char* path : {"tavrimeno/money/folders", "tavrimeno/money/folders/scan"}) {
    auto changed = dispatch(path);
    ASSERT_THAT(changed, FailsWith("money_folder_changed"));
    EXPECT_EQ(changed.error().message, "The selected Money S3 folder has moved or changed. Choose it again.");
  }
  fs::create_directory(dir_.path() / "elsewhere");
  // The name exists again and leads to a directory, but a link in place of the real folder still
  // counts as a change.
  fs::create_directory_symlink(dir_.path() / "elsewhere", root / "to-money-s3");
  EXPECT_THAT(dispatch("tavrimeno/money/folders"), FailsWith("money_folder_changed"));
  // Removes the link itself and not its target. The save below can then create a real directory in
  // its place.
  fs::remove(root / "to-money-s3");
  ASSERT_THAT(dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}}), Succeeds());
  EXPECT_THAT(dispatch("tavrimeno/money/folders"), Succeeds());
}

TEST_F(MoneyFolderTest, OtherPathsAndAMissingFolderOrRoom) {
  EXPECT_THAT(dispatch("tavrimeno/money/folders/scan"), FailsWith("money_folder_required"));
  // No folder is saved at this point, yet the code is money_action and not money_folder_required,
  // so the path is judged before the folder is looked up. A matching prefix is not enough: an
  // added letter, a trailing slash and an unknown last part are all refused.
  for (const char* path : {"tavrimeno/money/foldersX", "tavrimeno/money/folders/", "tavrimeno/money/folders/x"}) {
    SCOPED_TRACE(path);
    auto other = dispatch(path);
    ASSERT_THAT(other, FailsWith("money_action"));
    EXPECT_EQ(other.error().message, "Choose a folder, scan XML originals, or review a transfer.");
  }
}

TEST_F(MoneyFolderTest, ScanListsSettledOriginalsOnly) {
  const fs::path in = save_default();
  const std::string original = money_fixture("FV-2026-0001.xml");
  // Six seconds is just past the five-second settling time.
  put(in, "settled.xml", original, 6s);
  put(in, "INVOICES.XML", money_fixture("FV-2026-0002.xml"));
  put(in, "Busy.xml", "<a/>", 3s);
  // A modification time in the future cannot show that writing has finished, so this file is
  // listed as still settling.
  put(in, "future.xml", "<a/>", -60s);
  put(in, "draft.xml.tmp", "<a/>");
  put(in, "empty.xml", "");
  put(in, "notes.txt", "text");
  tesmora::testing::write_file(in / "huge.xml", "");
  // One byte over the limit of 20 * 1024 * 1024 = 20,971,520, so the file is left out of the list.
  // largest.xml, exactly at the limit, is listed and ready.
  fs::resize_file(in / "huge.xml", 20'971'521);  // sparse
  // Resizing updates the modification time, so the age has to be set afterwards.
  set_age(in / "huge.xml", 10s);
  tesmora::testing::write_file(in / "largest.xml", "");
  fs::resize_file(in / "largest.xml", 20'971'520);
  set_age(in / "largest.xml", 10s);
  // Opening a FIFO for reading can block until a writer appears, so a scan has to tell it from a
  // regular file without waiting on it.
  ASSERT_EQ(::mkfifo((in / "pipe.xml").c_str(), 0600), 0);
  // The target is a settled original in the same folder, so being a link is the only reason to
  // leave this entry out.
  fs::create_symlink(in / "settled.xml", in / "x.xml");
  fs::create_directory(in / "folder.xml");

  auto scan = dispatch("tavrimeno/money/folders/scan");
  ASSERT_THAT(scan, Succeeds());
  EXPECT_EQ((*scan)["incoming"], in.string());
  EXPECT_EQ((*scan)["transferred"], false);
  EXPECT_EQ((*scan)["truncated"], false);
  const nlohmann::json& files = (*scan)["files"];
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file["name"]);
  // Byte order: upper-case letters before lower-case ones.
  EXPECT_THAT(names, ElementsAre("Busy.xml", "INVOICES.XML", "future.xml", "largest.xml", "settled.xml"));
  const std::string settling = "This XML file is still settling. Scan again after it has finished writing.";
  // A file that is not ready carries a reason in "detail" and no "sha256", so there is no digest
  // to select it with.
  EXPECT_EQ(files[0], (nlohmann::json{{"detail", settling}, {"name", "Busy.xml"}, {"ready", false}, {"size", 4}}));
  EXPECT_EQ(files[2]["detail"], settling);
  EXPECT_EQ(files[3]["size"], 20'971'520);
  EXPECT_EQ(files[3]["ready"], true);
  EXPECT_EQ(files[4], (nlohmann::json{{"name", "settled.xml"},
                                      {"ready", true},
                                      {"sha256", sha256_hex(original)},
                                      {"size", original.size()}}));
  // One event per ready original, named after it.
  EXPECT_EQ(events("money-folder-found:"), 3);
  // The key joins the hash of the name and the hash of the content. A rescan of unchanged files
  // produces the same key and so no further event.
  EXPECT_EQ(events("money-folder-found:" + sha256_hex("settled.xml") + ":" + sha256_hex(original)), 1);
}

TEST_F(MoneyFolderTest, ScanStopsAtTwentyOriginals) {
  struct Case {
    int originals;
    std::size_t listed;
    bool truncated;
  };
  // Exactly 20 originals fill the list without being truncated. With 25, twenty are listed and the
  // flag tells that some were left out.
  for (const Case& c : {Case{20, 20, false}, Case{25, 20, true}}) {
    SCOPED_TRACE(c.originals);
    const fs::path in = save_default();
    // Both cases use the same default folder, so the files of the first have to go before the
    // second counts its own.
    for (const auto& entry : fs::directory_iterator(in)) fs::remove(entry.path());
    for (int i = 0; i < c.originals; ++i) put(in, "doc-" + std::to_string(100 + i) + ".xml", std::to_string(i));
    auto scan = dispatch("tavrimeno/money/folders/scan");
    ASSERT_THAT(scan, Succeeds());
    EXPECT_EQ((*scan)["files"].size(), c.listed);
    EXPECT_EQ((*scan)["truncated"], c.truncated);
  }
}

TEST_F(MoneyFolderTest, ScanLooksAtNoMoreThanTwoHundredEntries) {
  const fs::path in = save_default();
  // Directories are never listed as originals but still use up the budget of entries looked at.
  // With 200 the scan is complete; the 201st sets "truncated" although no file was left out.
  for (int i = 0; i < 200; ++i) fs::create_directory(in / ("d" + std::to_string(i)));
  auto exactly = dispatch("tavrimeno/money/folders/scan");
  ASSERT_THAT(exactly, Succeeds());
  EXPECT_EQ((*exactly)["truncated"], false);
  fs::create_directory(in / "one-more");
  EXPECT_EQ(dispatch("tavrimeno/money/folders/scan").value()["truncated"], true);
}

TEST_F(MoneyFolderTest, RescansAnnounceOnlyNewContent) {
  const fs::path in = save_default();
  put(in, "a.xml", "<one/>");
  ASSERT_THAT(dispatch("tavrimeno/money/folders/scan"), Succeeds());
  ASSERT_THAT(dispatch("tavrimeno/money/folders/scan"), Succeeds());
  EXPECT_EQ(events("money-folder-found:"), 1);
  // The new content has the same name and the same six bytes of length as the old, so the digest
  // is what marks it as new.
  put(in, "a.xml", "<two/>");
  ASSERT_THAT(dispatch("tavrimeno/money/folders/scan"), Succeeds());
  EXPECT_EQ(events("money-folder-found:"), 2);
  auto state = dispatch("tavrimeno/state");
  ASSERT_THAT(state, Succeeds());
  // Events come newest first. Both have the same document and body, so the digest in "detail"
  // shows which one this is.
  const nlohmann::json& newest = (*state)["events"][0];
  EXPECT_EQ(newest["document"], "a.xml");
  EXPECT_EQ(newest["body"],
            "I found a.xml in the laptop's incoming folder. Preview the XML before importing it into Tavrimeno.");
  EXPECT_EQ(newest["detail"]["sha256"], sha256_hex("<two/>"));
}

// An original whose name is not text is listed for a rename, never as
// ready: its text names no file the page could ask for.
TEST_F(MoneyFolderTest, ANameThatIsNoUtf8IsListedAsNeedingARename) {
  const fs::path in = save_default();
  // The byte 0xff never occurs in UTF-8. The answer has to be valid JSON text, so the name comes
  // back with the replacement character U+FFFD, the bytes ef bf bd, in its place.
  put(in, "bad\xff.xml", "<a/>");
  put(in, "good.xml", "<b/>");
  auto scan = dispatch("tavrimeno/money/folders/scan");
  ASSERT_THAT(scan, Succeeds());
  ASSERT_EQ((*scan)["files"].size(), 2u);
  EXPECT_EQ((*scan)["files"][0],
            (nlohmann::json{{"detail", "This file name is not valid text. Rename the file and refresh."},
                            {"name", "bad\xef\xbf\xbd.xml"},
                            {"ready", false},
                            {"size", 4}}));
  EXPECT_EQ((*scan)["files"][1]["ready"], true);
  // Only good.xml is announced; the file waiting for a rename is not.
  EXPECT_EQ(events("money-folder-found:"), 1);
}

// A folder whose real path is not text is refused before anything is saved,
// so later loads never meet a mangled root.
TEST_F(MoneyFolderTest, AFolderWhoseRealPathIsNotTextIsRefused) {
  fs::create_directory(dir_.path() / "na\xefve\xff");
  fs::create_directory(dir_.path() / "na\xefve\xff" / "money");
  // The request can name the folder in plain text through this link. The bytes 0xef and 0xff,
  // which are not valid UTF-8 here, only show once the path is resolved.
  fs::create_directory_symlink(dir_.path() / "na\xefve\xff", dir_.path() / "latin1");
  auto refused =
      dispatch("tavrimeno/money/folders/save", nlohmann::json{{"root", (dir_.path() / "latin1" / "money").string()}});
  ASSERT_THAT(refused, FailsWith("folder_required"));
  EXPECT_EQ(refused.error().message, "Choose an existing folder on this laptop.");
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_money_folders"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tavrimeno_room_events"), 0);
  auto state = dispatch("tavrimeno/money/folders");
  ASSERT_THAT(state, Succeeds());
  EXPECT_EQ((*state)["configured"], false);
}

// Moves the file's modification time on right after reading it, as a
// writer finishing its write at that moment would.
class TouchedAfterRead : public tesmora::testing::PassThroughFiles {
 public:
  // The read comes first, so the caller gets the old bytes while the file on disk already has a
  // new time. Seven seconds is still past the settling time, so the file does not look busy; only
  // comparing the times before and after the read reveals the change.
  std::optional<platform::ReadFile> read_regular_file(const fs::path& path, std::size_t max_bytes) override {
    auto read = real().read_regular_file(path, max_bytes);
    set_age(path, 7s);
    return read;
  }
};

TEST_F(MoneyFolderTest, AnOriginalChangedWhileReadingIsNotReady) {
  const fs::path in = save_default();
  // Starts at twenty seconds old, so that the move to seven is a real change of the modification
  // time.
  put(in, "a.xml", "<one/>", 20s);
  TouchedAfterRead files;
  // Called directly because the dispatcher offers no way to pass in this file layer.
  auto scan = scan_money_folder(ws_->store(), files, room_, std::chrono::system_clock::now());
  ASSERT_THAT(scan, Succeeds());
  EXPECT_EQ((*scan)["files"][0], (nlohmann::json{{"detail", "The XML original changed while reading. Scan and preview it again."},
                                                 {"name", "a.xml"},
                                                 {"ready", false},
                                                 {"size", 6}}));
  // An original that is not ready must not be announced, even though its bytes were read.
  EXPECT_EQ(events("money-folder-found:"), 0);
}

TEST_F(MoneyFolderTest, AnEntryChangingDuringTheScanIsSkippedAndTheRestStands) {
  const fs::path in = save_default();
  const std::string steady = money_fixture("FV-2026-0001.xml");
  // An hour old, so it stays settled however long the loop below runs and must be ready in every
  // scan.
  put(in, "steady.xml", steady, 1h);
  const std::vector<std::string> contents = {"<one/>", "<two/>"};
  const fs::path foreign = dir_.path() / "foreign.xml";
  tesmora::testing::write_file(foreign, "<foreign/>");
  set_age(foreign, 1h);
  // The digest of foreign.xml is left out on purpose. It lies outside the incoming folder, so a
  // scan that reported its content for churn.xml would fail the test.
  const std::set<std::string> allowed = {sha256_hex(steady), sha256_hex(contents[0]), sha256_hex(contents[1])};

  tesmora::testing::ChurningEntry churn(in / "churn.xml", contents, foreign);
  const auto until = std::chrono::steady_clock::now() + 3s;
  int scans = 0;
  // Runs for at least three seconds and at least 20 rounds of changes, so a slow machine still
  // sees enough of them.
  while (std::chrono::steady_clock::now() < until || churn.rounds() < 20) {
    auto scan =
        scan_money_folder(ws_->store(), platform::system_local_files(), room_, std::chrono::system_clock::now());
    // An entry that changes or vanishes in the middle of a scan may drop out of the list but must
    // not fail the scan as a whole.
    ASSERT_THAT(scan, Succeeds()) << "scan " << scans;
    ++scans;
    bool steady_listed = false;
    for (const auto& file : (*scan)["files"]) {
      if (file["name"] == "steady.xml") steady_listed = file["ready"] == true;
      if (file.contains("sha256")) { EXPECT_TRUE(allowed.contains(file["sha256"].get<std::string>())) << file.dump(); }
    }
    EXPECT_TRUE(steady_listed) << scan->dump();
  }
}

TEST_F(MoneyFolderTest, SelectedSourceNamesOneOriginalOfTheIncomingFolder) {
  auto& files = platform::system_local_files();
  // Taken once, before the files exist. They are dated ten seconds back when written, so seen from
  // this earlier moment they are slightly younger than that but still past five seconds.
  const auto now = std::chrono::system_clock::now();
  EXPECT_THAT(read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", "a.xml"}}, now),
              FailsWith("money_folder_required"));
  const fs::path in = save_default();
  const std::string original = money_fixture("FV-2026-0001.xml");
  put(in, "FV-1.xml", original);
  fs::create_symlink(in / "FV-1.xml", in / "link.xml");
  const std::string digest = sha256_hex(original);

  const std::string bad_name = "Choose an XML original listed inside from-money-s3.";
  // The explicit length of 7 keeps the NUL inside the name; without it the string would end after
  // "a". The name of 237 letters plus ".xml" has 241 characters and is too long.
  for (const std::string& name : {std::string("a/b.xml"), std::string("a\\b.xml"), std::string("a\0b.xml", 7),
                                  std::string(237, 'a') + ".xml", std::string(""), std::string("a.xml.txt"),
                                  std::string("../FV-1.xml/")}) {
    // Traces the length and not the name, since one of the names contains a NUL.
    SCOPED_TRACE(name.size());
    auto refused = read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", name}, {"source_sha256", digest}}, now);
    ASSERT_THAT(refused, FailsWith("money_xml_required"));
    EXPECT_EQ(refused.error().message, bad_name);
  }
  // The name itself is acceptable here, so the refusal concerns the file and has a different
  // message. No digest is sent, so the link is refused without one.
  auto linked =
      read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", "link.xml"}}, now);
  ASSERT_THAT(linked, FailsWith("money_xml_required"));
  EXPECT_EQ(linked.error().message, "The XML original must stay inside the selected folder without links.");

  // Digests are compared as exact text. The right digest in upper-case letters counts as a changed
  // original.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto changed = read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", "FV-1.xml"}, {"source_sha256", upper}}, now);
  ASSERT_THAT(changed, FailsWith("source_changed"));
  EXPECT_EQ(changed.error().message, "The XML original changed since the folder scan. Scan and preview it again.");

  auto selected = read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", "FV-1.xml"}, {"source_sha256", digest}}, now);
  ASSERT_THAT(selected, Succeeds());
  EXPECT_EQ(selected->bytes, original);
  // The stored source says "laptop_folder", whereas a request selects this kind of original with
  // "folder".
  EXPECT_EQ(selected->source.get(),
            (nlohmann::json{{"name", "FV-1.xml"}, {"sha256", digest}, {"size", original.size()}, {"source", "laptop_folder"}}));
  EXPECT_EQ(selected->preview_key, "money-preview:folder:" + sha256_hex("FV-1.xml"));

  // The preview key follows the name, not the content.
  put(in, "FV-1.xml", "<other/>");
  auto again = read_selected_money_source(ws_->store(), files, room_, nlohmann::json{{"source_name", "FV-1.xml"}, {"source_sha256", sha256_hex("<other/>")}}, now);
  ASSERT_THAT(again, Succeeds());
  // With a stable key, an import after a change finds the earlier preview and can compare digests,
  // and a new preview takes the same place.
  EXPECT_EQ(again->preview_key, selected->preview_key);
}

TEST(MoneyFolderSettledRead, RefusesWhatIsNoSettledOriginal) {
  tesmora::testing::TempDir dir;
  auto& files = platform::system_local_files();
  const auto now = std::chrono::system_clock::now();
  ASSERT_EQ(::mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
  // Written after `now` was taken, so this file would also be too fresh. Expecting
  // money_xml_required shows that an unsuitable file is refused as such before its age counts.
  tesmora::testing::write_file(dir / "empty.xml", "");
  fs::create_directory(dir / "folder.xml");
  tesmora::testing::write_file(dir / "ok.xml", "<a/>");
  set_age(dir / "ok.xml", 5s);
  fs::create_symlink(dir / "ok.xml", dir / "link.xml");
  struct Case {
    const char* name;
    const char* code;
  };
  // A missing file is an io_error, while one that exists but is a pipe, empty, a directory or a
  // link is not an XML original.
  for (const Case& c : {Case{"pipe.xml", "money_xml_required"}, Case{"empty.xml", "money_xml_required"},
                        Case{"folder.xml", "money_xml_required"}, Case{"link.xml", "money_xml_required"},
                        Case{"missing.xml", "io_error"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_settled_original(files, dir / c.name, now), FailsWith(c.code));
  }
  // Exactly five seconds old has settled; a moment less has not.
  const auto modified = files.status_no_follow(dir / "ok.xml")->modified;
  // The clock passed in is built from the stored modification time, so the limit is met to the
  // nanosecond whatever the speed of the test or the precision of the file system.
  EXPECT_THAT(read_settled_original(files, dir / "ok.xml", modified + 5s), Succeeds());
  EXPECT_THAT(read_settled_original(files, dir / "ok.xml", modified + 5s - 1ns), FailsWith("source_busy"));
}

}  // namespace
}  // namespace tesmora::workspace::testing
