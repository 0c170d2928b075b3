/*
 * Checks that reading the start of a file stops at the byte limit, tells a missing file from an
 * unreadable one, and leaves room behind a whole file's bytes.
 */
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using ::tesmora::testing::TempDir;
using Status = FilePrefix::Status;

TEST(ReadFilePrefix, ReadsNoMoreThanAskedAndTellsMissingFromFailed) {
  TempDir dir;
  const std::string content(100000, 'z');
  testing::write_file(dir / "big", content);
  testing::write_file(dir / "small", "abc");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "small", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::size_t max_bytes;
    Status status;
    std::string bytes;
  };
  // A cut is not shown by the status: "small" with limit 2 gives "ab" and still counts as read.
  // The link is refused although its target is a regular file.
  const Case cases[] = {
      {"big", 65537, Status::read, std::string(65537, 'z')},
      {"small", 65537, Status::read, "abc"},
      {"small", 2, Status::read, "ab"},
      {"absent", 10, Status::missing, ""},
      {"folder", 10, Status::failed, ""},
      {"link", 10, Status::failed, ""},
      {"fifo", 10, Status::failed, ""},  // no writer: must not wait for one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_bytes));
    const auto read = read_file_prefix(dir / c.name, c.max_bytes);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.bytes, c.bytes);
  }
  // A whole file keeps 64 bytes of spare capacity after its bytes, so a
  // parser can read it where it lies.
  for (const char* name : {"big", "small"}) {
    SCOPED_TRACE(name);
    // The limit is above both sizes, so nothing is cut here.
    const auto whole = read_file_prefix(dir / name, 200000);
    ASSERT_EQ(whole.status, Status::read);
    EXPECT_EQ(whole.bytes, name == std::string("big") ? content : "abc");
    // Growing a string into its capacity does not move it, but how much is spare depends on how
    // the reader reserved it, so it is checked.
    EXPECT_GE(whole.bytes.capacity() - whole.bytes.size(), 64u);
  }
}

}  // namespace
}  // namespace tesmora::platform
