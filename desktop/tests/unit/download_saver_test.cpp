// The last step of a download saved where the user said: the complete
// temporary file moved over the chosen one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/atomic_file.hpp"
#include "shell/download_saver.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using ::testing::ElementsAre;
using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Bytes of every value, so a changed or cut byte shows.
std::string every_byte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes + "a;b\r\n1;2\n";
}

// A name of exactly `bytes` bytes ending in ".csv".
std::string name_of(std::size_t bytes) { return std::string(bytes - 4, 'r') + ".csv"; }

TEST(DownloadSaver, AnyNameTheFileSystemTakesIsWrittenByteForByte) {
  // Two-byte characters up to 254 bytes, then the extension's bytes.
  std::string accented;
  while (accented.size() + 2 + 4 <= 255) accented += "\xc3\xa8";
  accented += ".csv";
  struct Case {
    std::string name;
    bool target_exists;
  };
  const Case cases[] = {{name_of(186), false}, {name_of(187), false},   {name_of(251), false},
                        {name_of(255), false}, {name_of(255), true},    {accented, false},
                        {"report.csv", true}};
  const std::string contents = every_byte();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name.size() << " bytes" << (c.target_exists ? ", replaced" : ""));
    TempDir dir;
    const auto target = dir / c.name;
    if (c.target_exists) write_file(target, "old");
    // What the web engine does: the bytes under the temporary name.
    auto temporary = temporary_path_for(target);
    ASSERT_TRUE(temporary.has_value());
    write_file(*temporary, contents);
    EXPECT_TRUE(shell::finish_download_file(*temporary, target).has_value());
    EXPECT_EQ(read_file(target), contents);
    EXPECT_THAT(list_names(dir.path()), ElementsAre(c.name));
  }
}

TEST(DownloadSaver, AFailedMoveLeavesTheChosenFileAsItWasNoTemporaryAndSaysWhy) {
  TempDir dir;
  write_file(dir / "report.csv", "old");
  // The chosen name is now a folder: the rename fails.
  auto temporary = temporary_path_for(dir / "busy");
  ASSERT_TRUE(temporary.has_value());
  write_file(*temporary, "new");
  std::filesystem::create_directory(dir / "busy");
  write_file(dir / "busy" / "inside", "x");
  auto moved = shell::finish_download_file(*temporary, dir / "busy");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(shell::download_failure_code(moved.error()), "write_failed");
  EXPECT_THAT(list_names(dir.path()), ElementsAre("busy", "report.csv"));
  // The chosen folder went away while the bytes came.
  moved = shell::finish_download_file(dir / "gone" / ".tesmora-0123456789abcdef.tmp", dir / "gone" / "report.csv");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(shell::download_failure_code(moved.error()), "folder_missing");
  EXPECT_EQ(read_file(dir / "report.csv"), "old");
  // A link put in place of the temporary file is not followed: the file it
  // names is neither synced nor moved, and the link goes.
  auto linked = temporary_path_for(dir / "report.csv");
  ASSERT_TRUE(linked.has_value());
  write_file(dir / "elsewhere", "other");
  std::filesystem::create_symlink(dir / "elsewhere", *linked);
  moved = shell::finish_download_file(*linked, dir / "report.csv");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(shell::download_failure_code(moved.error()), "write_failed");
  EXPECT_EQ(read_file(dir / "report.csv"), "old");
  EXPECT_THAT(list_names(dir.path()), ElementsAre("busy", "elsewhere", "report.csv"));
}

TEST(DownloadSaver, FileSystemFaultsNameTheirReason) {
  struct Case {
    int error_number;
    std::string_view reason;
  };
  const Case cases[] = {{ENAMETOOLONG, "name_too_long"}, {ENOSPC, "no_space"},       {EDQUOT, "no_space"},
                        {EACCES, "no_permission"},       {EROFS, "no_permission"},   {ENOENT, "folder_missing"},
                        {EIO, "write_failed"}};
  for (const auto& c : cases) {
    EXPECT_EQ(shell::download_failure_code(shell::download_failure_from_errno(c.error_number)), c.reason)
        << c.error_number;
  }
}

}  // namespace
}  // namespace tesmora::desktop
