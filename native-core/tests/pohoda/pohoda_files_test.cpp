/*
 * Checks the file rules for Pohoda originals: which names are allowed, which folders are accepted,
 * and how an original is read and stored. The functions reach the disk through a LocalFiles
 * object, so most tests pass the real one while two subclasses interfere around a read to imitate
 * a file changing at that moment. The fixture builds the three expected subfolders in a temporary
 * directory for each test. The last test lowers a process limit and therefore runs its work in a
 * child process.
 */
#include "workspace/pohoda/pohoda_files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_checks.hpp"
#include "support/matchers.hpp"
#include "support/pass_through_files.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

platform::LocalFiles& real_files() { return platform::system_local_files(); }

void set_time(const fs::path& path, std::chrono::system_clock::time_point when) {
  // File times use their own clock in the standard library, so a system time has to be converted
  // before it can be set.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
}

TEST(PohodaFiles, NameRule) {
  // 196 letters and the four of .xml make 200 characters, the longest name accepted. The b put in
  // front below makes it 201 and is refused.
  const std::string long_name = std::string(196, 'a') + ".xml";
  struct Case {
    std::string name;
    bool ok;
  };
  // The extension may have any letter case, and .xml alone is enough. Separators of both kinds are
  // refused, so a name cannot lead into another folder. The name with a zero byte needs its length
  // of 7 given, since a plain literal would end after the a.
  const Case cases[] = {
      {"invoice.xml", true},        {"INVOICE.XML", true},       {".xml", true},
      {"faktura-č.Xml", true},      {long_name, true},           {"b" + long_name, false},
      {"a.xml.txt", false},         {"a.xm", false},             {"", false},
      {"a/b.xml", false},           {"a\\b.xml", false},         {std::string("a\0b.xml", 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_pohoda_xml_name(c.name), c.ok);
  }
}

// None of these paths has to exist, so the comparison works on the text of the components. Letter
// case counts, and a path is not equal to one that merely starts with it.
TEST(PohodaFiles, PathsCompareByComponentIgnoringATrailingSeparator) {
  EXPECT_TRUE(same_path_components("/a/b", "/a/b/"));
  EXPECT_TRUE(same_path_components("/a/b/", "/a/b"));
  EXPECT_FALSE(same_path_components("/a/b", "/a/B"));
  EXPECT_FALSE(same_path_components("/a/b", "/a/b/c"));
  EXPECT_FALSE(same_path_components("/a", "a"));
}

class PohodaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is resolved first because the folder check refuses a root reached through a link,
    // and the system's temporary directory may itself lie behind one.
    root_ = fs::canonical(dir_.path());
    for (const char* sub : {"inbox", "to-pohoda", "from-pohoda"}) fs::create_directory(root_ / sub);
  }
  TempDir dir_;
  fs::path root_;
};

TEST_F(PohodaFilesTest, FolderCheckRefusesLinksMovesAndMissingFolders) {
  EXPECT_THAT(check_pohoda_folders(real_files(), root_), Succeeds());
  EXPECT_THAT(check_pohoda_folders(real_files(), root_ / ""), Succeeds());

  fs::create_directory_symlink(root_, dir_.path() / "link");
  fs::create_directory(root_ / "real-inbox");
  const auto changed = "Choose a local Pohoda folder without moved directories or links.";
  struct Case {
    const char* why;
    fs::path root;
    std::function<void()> arrange;
  };
  // The cases share one folder, so each carries its change as a function that runs only when its
  // turn comes. The link cases point at folders that are otherwise in order, which leaves the link
  // as the reason for the refusal.
  const Case cases[] = {
      {"root missing", root_ / "gone", [] {}},
      {"root is a link", dir_.path() / "link", [] {}},
      {"root is reached through a link", dir_.path() / "link" / "inbox" / "..", [] {}},
      {"inbox renamed Inbox", root_, [&] { fs::rename(root_ / "inbox", root_ / "Inbox"); }},
      {"inbox is a file", root_, [&] { fs::remove(root_ / "inbox"); write_file(root_ / "inbox", "x"); }},
      {"inbox is a link", root_, [&] {
         fs::remove(root_ / "inbox");
         fs::create_directory_symlink(root_ / "real-inbox", root_ / "inbox");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each round has to start from a plain inbox, because the case before may have left it
    // renamed, as a file or as a link. fs::remove deletes a link itself and leaves its target
    // alone.
    fs::remove_all(root_ / "Inbox");
    fs::remove(root_ / "inbox");
    fs::create_directory(root_ / "inbox");
    c.arrange();
    auto checked = check_pohoda_folders(real_files(), c.root);
    ASSERT_THAT(checked, FailsWith("pohoda_folder_changed"));
    EXPECT_EQ(checked.error().message, changed);
  }
}

TEST_F(PohodaFilesTest, ReadsAnOriginalUpToFiveMebibytes) {
  const fs::path path = root_ / "inbox" / "full.xml";
  write_file(path, std::string(kMaxPohodaOriginalBytes, 'x'));
  // The 123,456,789 nanoseconds must come back as 123 milliseconds, so the rest is dropped and not
  // rounded into the value.
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::nanoseconds(123'456'789);
  set_time(path, when);
  auto original = read_pohoda_original(real_files(), path);
  ASSERT_THAT(original, Succeeds());
  EXPECT_EQ(original->size, kMaxPohodaOriginalBytes);
  EXPECT_EQ(original->bytes.size(), kMaxPohodaOriginalBytes);
  EXPECT_EQ(original->modified_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());

  // This time lies 86,400,000 milliseconds before the epoch. It is reported as 0, where a plain
  // conversion to an unsigned number would turn it into a huge value that looks newer than any
  // other.
  set_time(path, std::chrono::sys_days{std::chrono::year{1969} / 12 / 31});
  EXPECT_EQ(read_pohoda_original(real_files(), path)->modified_ms, 0u);
}

TEST_F(PohodaFilesTest, RefusesWhatIsNoCompletedPlainOriginal) {
  const fs::path inbox = root_ / "inbox";
  write_file(inbox / "big.xml", std::string(kMaxPohodaOriginalBytes + 1, 'x'));
  write_file(inbox / "empty.xml", "");
  write_file(inbox / "real.xml", "<a/>");
  fs::create_symlink(inbox / "real.xml", inbox / "link.xml");
  fs::create_directory(inbox / "folder.xml");
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a read that opened
  // it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((inbox / "x.xml").c_str(), 0600), 0);
  fs::create_directory_symlink(inbox, root_ / "linked-inbox");
  struct Case {
    const char* why;
    fs::path path;
    const char* code;
  };
  const Case cases[] = {
      {"one byte over", inbox / "big.xml", "pohoda_file"},
      {"empty", inbox / "empty.xml", "pohoda_file"},
      {"a link", inbox / "link.xml", "pohoda_file"},
      {"a folder", inbox / "folder.xml", "pohoda_file"},
      {"a FIFO, refused without blocking", inbox / "x.xml", "pohoda_file"},
      {"reached through a linked folder", root_ / "linked-inbox" / "real.xml", "pohoda_file"},
      {"missing", inbox / "none.xml", "io_error"},
      {"another letter case than on disk", inbox / "REAL.xml", "io_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_pohoda_original(real_files(), c.path);
    ASSERT_THAT(read, FailsWith(c.code));
    // The message is fixed only for files that were found and refused. For io_error the code alone
    // is checked.
    if (std::string(c.code) == "pohoda_file") {
      EXPECT_EQ(read.error().message, "Choose a completed XML file up to 5 MiB without links.");
    }
  }
}

// Gives the file a new modification time once its bytes were read.
class TouchedWhileRead : public tesmora::testing::PassThroughFiles {
 public:
  std::optional<platform::ReadFile> read_regular_file(const fs::path& path, std::size_t max_bytes) override {
    auto read = real().read_regular_file(path, max_bytes);
    const auto now = fs::last_write_time(path);
    // The time moves by one nanosecond from its old value while bytes and size stay the same, so
    // only comparing the modification time before and after the read can notice it.
    fs::last_write_time(path, now + std::chrono::nanoseconds(1));
    return read;
  }
};

// Swaps another file in after the first look, before the open.
class SwappedBeforeOpen : public tesmora::testing::PassThroughFiles {
 public:
  std::optional<platform::ReadFile> read_regular_file(const fs::path& path, std::size_t max_bytes) override {
    write_file(path.string() + ".new", "<b/>");
    // The rename puts a different file at the path. Both texts have four bytes, so the size does
    // not give the swap away.
    fs::rename(path.string() + ".new", path);
    return real().read_regular_file(path, max_bytes);
  }
};

TEST_F(PohodaFilesTest, AFileChangedAroundTheReadIsRefused) {
  const fs::path path = root_ / "inbox" / "a.xml";
  write_file(path, "<a/>");
  TouchedWhileRead touched;
  auto read = read_pohoda_original(touched, path);
  // A file altered after its bytes were read asks the user to refresh, while one swapped before
  // the open is refused below as no acceptable original.
  ASSERT_THAT(read, FailsWith("source_changed"));
  EXPECT_EQ(read.error().message, "This original changed while reading. Refresh and preview it again.");

  SwappedBeforeOpen swapped;
  EXPECT_THAT(read_pohoda_original(swapped, path), FailsWith("pohoda_file"));
}

TEST_F(PohodaFilesTest, StoringNeverReplacesAnOriginal) {
  const fs::path path = root_ / "to-pohoda" / "a.xml";
  ASSERT_THAT(store_pohoda_original(real_files(), path, "<a/>"), Succeeds());
  EXPECT_EQ(read_file(path), "<a/>");
  const auto old = std::chrono::sys_days{std::chrono::year{2020} / 1 / 1};
  // With the time set back to 2020, any rewrite in place would show as a newer time, and a
  // replacement by another file would show as a new inode.
  set_time(path, old);
  const auto inode = real_files().status_no_follow(path)->inode;

  // The same bytes again: accepted, nothing written.
  ASSERT_THAT(store_pohoda_original(real_files(), path, "<a/>"), Succeeds());
  const auto status = real_files().status_no_follow(path);
  EXPECT_EQ(status->inode, inode);
  EXPECT_EQ(status->modified, old);

  // The three texts have the same length, one byte more and no bytes at all, so neither a size
  // check nor a comparison of the common start would be enough.
  for (std::string_view other : {"<b/>", "<a/> ", ""}) {
    SCOPED_TRACE(other);
    auto stored = store_pohoda_original(real_files(), path, other);
    ASSERT_THAT(stored, FailsWith("pohoda_file_conflict"));
    EXPECT_EQ(stored.error().message,
              "A different original already uses this filename. Keep both files with distinct names.");
    EXPECT_EQ(read_file(path), "<a/>");
  }

  fs::create_directory(root_ / "to-pohoda" / "dir.xml");
  EXPECT_THAT(store_pohoda_original(real_files(), root_ / "to-pohoda" / "dir.xml", "<a/>"), FailsWith("pohoda_file"));
  // The target does not exist, so a check that follows links would call the name free and the
  // write would create nowhere.xml outside the folder. The check after the call confirms that it
  // did not.
  fs::create_symlink(root_ / "nowhere.xml", root_ / "to-pohoda" / "dangling.xml");
  EXPECT_THAT(store_pohoda_original(real_files(), root_ / "to-pohoda" / "dangling.xml", "<a/>"),
              FailsWith("pohoda_file"));
  EXPECT_FALSE(fs::exists(root_ / "nowhere.xml"));
  // The parent folder is missing, and storing reports that instead of creating it.
  EXPECT_THAT(store_pohoda_original(real_files(), root_ / "gone" / "a.xml", "<a/>"), FailsWith("io_error"));
}

// In a child: the file size limit makes the write fail part way (SIGXFSZ
// ignored, so write(2) answers EFBIG).
void cut_write_scenario(const fs::path& path) {
  tesmora::testing::ChildChecks checks;
  checks.run([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 10 bytes, so a write of 100 fails part way. An ordinary process
    // cannot raise a lowered hard limit again, which is why this must not run in the test process
    // itself.
    const rlimit limit{10, 10};
    checks.expect(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "setrlimit");
    auto stored = store_pohoda_original(real_files(), path, std::string(100, 'x'));
    checks.expect(!stored && stored.error().code == "io_error", "the store fails with io_error");
    // symlink_status looks at the name itself, so even a link left there would count as a
    // remaining file.
    checks.expect(!fs::exists(fs::symlink_status(path)), "no cut file stays");
  });
  // The child has to end here with an exit code, since EXPECT_EXIT fails when its statement simply
  // returns.
  checks.finish();
}

TEST_F(PohodaFilesTest, AFailedWriteLeavesNoFile) {
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the child does not inherit a copy of a process with running threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cut_write_scenario(root_ / "to-pohoda" / "cut.xml"), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(root_ / "to-pohoda" / "cut.xml"));
}

}  // namespace
}  // namespace tesmora::workspace
