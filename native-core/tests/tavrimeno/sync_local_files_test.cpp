/*
 * Checks how a workflow's import folder is scanned into a list of files, and how one source file
 * is read so that a change during the read is noticed. scan_import_folder gets its file access,
 * workflow, sync state and current time as arguments, so a test steers it from outside: a wrapper
 * can alter files during the read, and a chosen time replaces waiting for files to settle. Entries
 * that do not qualify are left out silently, while an unreadable folder or a file that changes
 * while being read fails the scan with an error code.
 */
#include "tavrimeno/sync_local_files.hpp"

#include <sys/stat.h>  // mkfifo, to make a FIFO fixture

#include <fstream>

#include <fmt/core.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/matchers.hpp"
#include "support/pass_through_files.hpp"
#include "support/temp_dir.hpp"
#include "sync_fixtures.hpp"

namespace tesmora::tavrimeno {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

namespace fs = std::filesystem;

platform::LocalFiles& real() { return platform::system_local_files(); }

// The company id and the importer matter beyond the choice of files: together with the content
// hash they form the import fingerprint, so the queued-file test counts on "c1" and the default
// importer here.
Workflow import_workflow(const fs::path& folder, std::string importer = "money-s3-xml") {
  Workflow w;
  w.id = "w1";
  w.company_id = "c1";
  w.import_enabled = true;
  w.import_folder = folder.string();
  w.importer = std::move(importer);
  return w;
}

// Reads the time through the same file layer that the scan is given, which yields a system_clock
// time and needs no conversion from the filesystem clock. The result is dereferenced unchecked, so
// the path must exist.
std::chrono::system_clock::time_point modified(const fs::path& path) { return real().status_no_follow(path)->modified; }

// A time at which every file made so far in `folder` has settled.
std::chrono::system_clock::time_point settled_now() { return std::chrono::system_clock::now() + 10s; }

// Keeps the order of the scan, so comparing these names checks the sorting as well as the
// selection.
std::vector<std::string> names_of(const std::vector<LocalFile>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  return names;
}

// The folder does not exist, so success with imports off shows that the switch is looked at before
// the folder. Turning imports on for the same workflow then fails, which proves that the path
// really cannot be listed.
TEST(SyncLocalFiles, ImportsOffTouchesNoDisk) {
  Workflow w = import_workflow("/no/such/folder");
  w.import_enabled = false;
  auto files = scan_import_folder(real(), w, {}, settled_now());
  ASSERT_THAT(files, Succeeds());
  EXPECT_THAT(*files, IsEmpty());
  w.import_enabled = true;
  EXPECT_THAT(scan_import_folder(real(), w, {}, settled_now()), FailsWith("sync_storage"));
}

// Extensions match without regard to case, so INVOICE.XML counts as xml. Passed over for every
// importer are the name with a leading dot, names with no or an empty extension, the pdf, and the
// name that is not valid UTF-8.
TEST(SyncLocalFiles, EntriesPassedOverPerImporter) {
  TempDir dir;
  for (const char* name : {"INVOICE.XML", "invoice.json", "b.csv", ".invoice.xml", "noext", "dot.", "doc.pdf",
                           "\xff\xfe.xml"}) {
    // The content must not be empty, or the file would be passed over for its size and the name
    // rule would go untested.
    write_file(dir / name, "<x/>");
  }
  // The folder, the links and the FIFO all end in .xml, so only their kind can keep them out of
  // the list.
  fs::create_directory(dir / "sub.xml");
  fs::create_symlink(dir / "INVOICE.XML", dir / "link.xml");
  fs::create_symlink(dir / "sub.xml", dir / "folderlink.xml");
  // A FIFO would block an open without a writer: it must be skipped unopened.
  ASSERT_EQ(::mkfifo((dir / "pipe.xml").c_str(), 0600), 0);

  struct Case {
    const char* importer;
    std::vector<std::string> names;
  };
  // The expected names are in byte order: "I" (0x49) sorts before "b" (0x62), and "b" before "i"
  // (0x69).
  const Case cases[] = {
      {"ubl-2.1", {"INVOICE.XML"}},
      {"money-s3-xml", {"INVOICE.XML"}},
      {"tavrimeno-csv", {"b.csv"}},
      {"isdoc", {"INVOICE.XML", "b.csv", "invoice.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.importer);
    auto files = scan_import_folder(real(), import_workflow(dir.path(), c.importer), {}, settled_now());
    ASSERT_THAT(files, Succeeds());
    EXPECT_EQ(names_of(*files), c.names);
  }
}

// A file of exactly kMaxSourceFileBytes is listed, while one byte more or no bytes at all leaves
// the file out without failing the scan.
TEST(SyncLocalFiles, SizeBounds) {
  TempDir dir;
  write_file(dir / "empty.xml", "");
  for (const auto& [name, size] : {std::pair{"exact.xml", kMaxSourceFileBytes}, std::pair{"over.xml", kMaxSourceFileBytes + 1}}) {
    write_file(dir / name, "");
    // Growing an empty file fills it with zero bytes, which is why the hash below is compared with
    // that of a string of '\0'.
    fs::resize_file(dir / name, size);
  }
  auto files = scan_import_folder(real(), import_workflow(dir.path()), {}, settled_now());
  ASSERT_THAT(files, Succeeds());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].name, "exact.xml");
  EXPECT_EQ((*files)[0].size, kMaxSourceFileBytes);
  EXPECT_EQ((*files)[0].hash, sha256_hex(std::string(kMaxSourceFileBytes, '\0')));
}

// The file stays untouched and only the time handed to the scan moves. Ages count in whole
// seconds: 4999 ms is still 4 and too young, 5 s is enough. A file dated one second after the
// given time is not listed either.
TEST(SyncLocalFiles, FilesMustHaveSettledForFiveWholeSeconds) {
  TempDir dir;
  write_file(dir / "a.xml", "<a/>");
  const auto changed = modified(dir / "a.xml");
  const Workflow w = import_workflow(dir.path());
  const std::pair<std::chrono::system_clock::time_point, bool> cases[] = {
      {changed - 1s, false}, {changed, false}, {changed + 2s, false}, {changed + 4999ms, false},
      {changed + 5s, true},  {changed + 1h, true}};
  for (const auto& [now, listed] : cases) {
    SCOPED_TRACE((now - changed).count());
    auto files = scan_import_folder(real(), w, {}, now);
    ASSERT_THAT(files, Succeeds());
    EXPECT_EQ(files->size(), listed ? 1u : 0u);
  }
}

// Bytes compare as unsigned values: "A" is 0x41, "a" 0x61, "b" 0x62, and the two-byte character
// starts with 0xc5, so it comes last. Comparing them as signed would put it first.
TEST(SyncLocalFiles, SortedByNameBytes) {
  TempDir dir;
  for (const char* name : {"b.xml", "a.xml", "A.xml", "\xc5\xbe.xml"}) write_file(dir / name, name);
  auto files = scan_import_folder(real(), import_workflow(dir.path()), {}, settled_now());
  ASSERT_THAT(files, Succeeds());
  EXPECT_THAT(names_of(*files), ElementsAre("A.xml", "a.xml", "b.xml", "\xc5\xbe.xml"));
}

// The limit cuts the folder listing before the names are sorted. The expected list is therefore
// the first 500 names as listed, then sorted; sorting all 600 first would give f000 to f499, which
// the system need not list first.
TEST(SyncLocalFiles, AtMost500FilesInListingOrder) {
  TempDir dir;
  for (int i = 0; i < 600; ++i) write_file(dir / fmt::format("f{:03}.xml", i), std::to_string(i));
  auto names = real().list_folder(dir.path());
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> first500(names->begin(), names->begin() + 500);
  std::sort(first500.begin(), first500.end());

  auto files = scan_import_folder(real(), import_workflow(dir.path()), {}, settled_now());
  ASSERT_THAT(files, Succeeds());
  EXPECT_EQ(names_of(*files), first500);
}

// A file counts as queued when an import transfer has the same company, importer and content hash.
// The workflow id differs and the status is "imported" in these transfers, so neither takes part
// in the match. The files one.xml and two.xml share their content; other.xml differs by one
// character.
TEST(SyncLocalFiles, AlreadyQueuedFollowsContentCompanyAndImporter) {
  TempDir dir;
  write_file(dir / "one.xml", "<invoice/>");
  write_file(dir / "two.xml", "<invoice/>");
  write_file(dir / "other.xml", "<invoice/>!");
  const Workflow w = import_workflow(dir.path());
  const std::string hash = sha256_hex("<invoice/>");

  const auto queued_with = [&](std::string direction, std::string company, std::string importer) {
    Transfer t = testing::sample_transfer("t");
    t.workflow_id = "another workflow";
    t.status = "imported";
    t.direction = std::move(direction);
    t.fingerprint = import_fingerprint(company, importer, hash);
    return SyncState{.transfers = {t}};
  };
  // The same transfer folded to its fingerprint by a store that opened.
  const auto folded = [&](SyncState state) {
    // With 0 as the last argument the finished transfer leaves the list, so a match afterwards can
    // only come from state.finished. The check that transfers is empty keeps the folded cases from
    // passing through the list.
    fold_old_finished_transfers(state.transfers, state.finished, 0);
    EXPECT_TRUE(state.transfers.empty());
    return state;
  };
  struct Case {
    const char* why;
    SyncState state;
    bool queued;
  };
  const Case cases[] = {
      {"nothing queued", {}, false},
      {"same content, company and importer", queued_with("import", "c1", "money-s3-xml"), true},
      {"another company", queued_with("import", "c2", "money-s3-xml"), false},
      {"another importer", queued_with("import", "c1", "ubl-2.1"), false},
      {"an export with that fingerprint", queued_with("export", "c1", "money-s3-xml"), false},
      {"folded: same content, company and importer", folded(queued_with("import", "c1", "money-s3-xml")), true},
      {"folded: another company", folded(queued_with("import", "c2", "money-s3-xml")), false},
      {"folded: an export with that fingerprint", folded(queued_with("export", "c1", "money-s3-xml")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto files = scan_import_folder(real(), w, c.state, settled_now());
    ASSERT_THAT(files, Succeeds());
    // The count is a fatal check because the indexes below depend on it. Sorted by name, the files
    // are one.xml, other.xml, two.xml, so 0 and 2 are the pair with equal content.
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].name, "one.xml");
    EXPECT_EQ((*files)[1].name, "other.xml");
    EXPECT_EQ((*files)[0].hash, hash);
    EXPECT_EQ((*files)[2].hash, hash);
    // Equal files in one scan do not mark each other: with nothing queued, both flags are false.
    EXPECT_EQ((*files)[0].already_queued, c.queued);
    EXPECT_EQ((*files)[2].already_queued, c.queued);
    EXPECT_FALSE((*files)[1].already_queued);
  }
  // Pins the exact text that is hashed. Fingerprints held in a sync state are compared with newly
  // computed ones, so a different layout would make files that were already imported look new.
  EXPECT_EQ(import_fingerprint("c1", "money-s3-xml", hash), sha256_hex("c1:money-s3-xml:" + hash));
}

// Changes the file on disk right after reading it, as a writer that is
// still busy would.
class ChangingFiles final : public tesmora::testing::PassThroughFiles {
 public:
  // Append changes size and time, touch changes the time alone, and swap keeps both but puts a
  // different file under the name, so each needs its own sign to be noticed.
  enum class Change { append, touch, swap };
  explicit ChangingFiles(Change change) : change_(change) {}

  // The read comes first and its result is returned unchanged, so the caller holds the old bytes
  // while the disk has already moved on. Changing the file before the read would only give a
  // consistent read of the new content.
  std::optional<platform::ReadFile> read_regular_file(const fs::path& path, std::size_t max_bytes) override {
    auto read = PassThroughFiles::read_regular_file(path, max_bytes);
    switch (change_) {
      case Change::append:
        std::ofstream(path, std::ios::app) << "more";
        break;
      case Change::touch:
        // An explicit step of one second shows up however coarse the file system's timestamps are.
        fs::last_write_time(path, fs::last_write_time(path) + 1s);
        break;
      case Change::swap: {
        // Another file of the same size and time takes the name.
        const auto time = fs::last_write_time(path);
        const fs::path other = path.string() + ".new";
        write_file(other, tesmora::testing::read_file(path));
        fs::last_write_time(other, time);
        // The rename replaces the old file in one step, so the name is never absent and the scan
        // cannot fail merely because the file is missing.
        fs::rename(other, path);
        break;
      }
    }
    return read;
  }

 private:
  Change change_;
};

// One changed file does not just drop out of the list as an oversized one does; the caller gets an
// error and no partial list.
TEST(SyncLocalFiles, AFileThatChangesWhileReadFailsTheWholeScan) {
  for (const auto change : {ChangingFiles::Change::append, ChangingFiles::Change::touch, ChangingFiles::Change::swap}) {
    SCOPED_TRACE(static_cast<int>(change));
    TempDir dir;
    write_file(dir / "a.xml", "<a/>");
    write_file(dir / "b.xml", "<b/>");
    ChangingFiles files(change);
    EXPECT_THAT(scan_import_folder(files, import_workflow(dir.path()), {}, settled_now()),
                FailsWith("sync_file_changed"));
  }
}

// Kinds of entry that a scan skips are errors when one is read by name. A link is refused even
// though its target is a good file, and a missing file has a code of its own, sync_storage.
TEST(SyncLocalFiles, StableReadRefusesWhatIsNotAPlainFile) {
  TempDir dir;
  write_file(dir / "a.xml", "<a/>");
  write_file(dir / "empty.xml", "");
  fs::create_symlink(dir / "a.xml", dir / "link.xml");
  fs::create_directory(dir / "folder.xml");
  ASSERT_EQ(::mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"link.xml", "sync_source_invalid"}, {"folder.xml", "sync_source_invalid"},
      {"pipe.xml", "sync_source_invalid"}, {"empty.xml", "sync_source_invalid"},
      {"missing.xml", "sync_storage"},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THAT(read_stable_source_file(real(), dir / name), FailsWith(code));
  }
  // The link's target reads well by its own name, so the refusal above was due to the link.
  auto bytes = read_stable_source_file(real(), dir / "a.xml");
  ASSERT_THAT(bytes, Succeeds());
  EXPECT_EQ(*bytes, "<a/>");
}

}  // namespace
}  // namespace tesmora::tavrimeno
