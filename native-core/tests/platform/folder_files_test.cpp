/*
 * Checks file access relative to an open folder: stamps that identify a regular file and its
 * content, and a reader that opens entries by name. The fixture fills a folder with a file, a
 * folder, a link and a FIFO, and holds it open. Stamps turn away whatever is not a regular file,
 * while the reader opens some of those and leaves the failure to the read that follows.
 */
#include "platform/folder_files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using ::tesmora::testing::TempDir;

// A folder holding one entry of each kind a folder of files can meet.
class FolderFilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use folder_
  // without checking it.
  void SetUp() override {
    testing::write_file(dir_ / "file", "twelve bytes");
    std::filesystem::create_directory(dir_ / "folder");
    std::filesystem::create_symlink(dir_ / "file", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    auto opened = open_folder(dir_.path());
    ASSERT_TRUE(opened.has_value());
    folder_ = std::move(*opened);
  }

  // Declared before folder_, so it is destroyed after it: the descriptor is closed before the
  // folder is removed.
  TempDir dir_;
  UniqueFd folder_;
};

TEST_F(FolderFilesTest, OnlyARegularFileHasARegularStamp) {
  const struct {
    const char* name;
    bool regular;
  } cases[] = {{"file", true}, {"folder", false}, {"link", false}, {"fifo", false}, {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(regular_file_stamp_at(folder_.get(), c.name).has_value(), c.regular);
  }
  // The stamp names the file, whichever way it is taken.
  const auto by_name = regular_file_stamp_at(folder_.get(), "file");
  FolderFileReader files(folder_.get());
  // Stamps taken by name and by descriptor must be equal, or a file could not be compared before
  // and after it is opened.
  const UniqueFd open = files.open("file");
  ASSERT_TRUE(open.valid());
  EXPECT_EQ(regular_file_stamp(open.get()), by_name);
  EXPECT_EQ(stamp_of(open.get()), by_name);
  EXPECT_EQ(by_name->size, 12u);
  // A folder has a stamp, but regular_file_stamp refuses it where stamp_of does not.
  EXPECT_FALSE(regular_file_stamp(folder_.get()).has_value());
  EXPECT_TRUE(stamp_of(folder_.get()).has_value());
}

TEST_F(FolderFilesTest, AStampShowsAChangeOfContent) {
  const auto before = regular_file_stamp_at(folder_.get(), "file");
  ASSERT_TRUE(before.has_value());
  testing::write_file(dir_ / "file", "a longer text than before");
  const auto after = regular_file_stamp_at(folder_.get(), "file");
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after, before);
  EXPECT_EQ(after->size, 25u);
  // Not strictly greater: both writes may fall within one tick of the file system's clock. The
  // sizes, 12 and 25, already make the stamps differ.
  EXPECT_GE(after->changed, before->changed);
}

TEST_F(FolderFilesTest, TheReaderOpensNoLinkAndNeverWaits) {
  FolderFileReader files(folder_.get());
  EXPECT_FALSE(files.open("link").valid());
  EXPECT_FALSE(files.open("missing").valid());
  std::vector<char> buffer(64);
  // A FIFO without a writer opens at once and reads nothing instead of
  // waiting for one.
  const UniqueFd fifo = files.open("fifo");
  ASSERT_TRUE(fifo.valid());
  EXPECT_EQ(read_into(fifo.get(), buffer), 0u);
  // Opening a folder succeeds; only the read fails, with nullopt, which differs from the 0 of an
  // empty FIFO.
  const UniqueFd folder = files.open("folder");
  ASSERT_TRUE(folder.valid());
  EXPECT_EQ(read_into(folder.get(), buffer), std::nullopt);
}

TEST_F(FolderFilesTest, OneByteMoreThanExpectedTellsTheLengthInOneRead) {
  const struct {
    const char* content;
    std::size_t expected;
    std::size_t answered;
  } cases[] = {
      {"exact", 5, 5},        // the whole file
      {"longer!", 5, 6},      // fills the buffer: longer than expected
      {"shrt", 5, 4},         // the end came first
      {"", 5, 0},
  };
  FolderFileReader files(folder_.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testing::write_file(dir_ / "file", c.content);
    const UniqueFd fd = files.open("file");
    ASSERT_TRUE(fd.valid());
    // The extra byte is the test for length. "longer!" has 7 bytes and 5 are expected, so the
    // buffer of 6 fills up and the answer 6 means too long, with no second read or stat.
    std::string buffer(c.expected + 1, '\0');
    EXPECT_EQ(read_into(fd.get(), std::span(buffer.data(), buffer.size())), c.answered);
    EXPECT_EQ(buffer.substr(0, c.answered), std::string(c.content).substr(0, c.answered));
  }
}

}  // namespace
}  // namespace tesmora::platform
