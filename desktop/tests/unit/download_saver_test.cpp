// The last step of a download saved where the user said: the complete
// temporary file moved over the chosen one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/download_saver.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {
namespace {

using ::testing::ElementsAre;
using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(DownloadSaver, TheCompleteFileTakesTheChosenNameAndTheTemporaryGoes) {
  struct Case {
    const char* why;
    bool target_exists;
  };
  const Case cases[] = {{"new file", false}, {"replaces the file the user chose to overwrite", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    if (c.target_exists) write_file(dir / "report.csv", "old");
    write_file(dir / "report.1234.tmp", "a;b\n1;2\n");
    EXPECT_TRUE(shell::finish_download_file(dir / "report.1234.tmp", dir / "report.csv"));
    EXPECT_EQ(read_file(dir / "report.csv"), "a;b\n1;2\n");
    EXPECT_THAT(list_names(dir.path()), ElementsAre("report.csv"));
  }
}

TEST(DownloadSaver, AFailedMoveLeavesTheChosenFileAsItWasAndNoTemporary) {
  TempDir dir;
  write_file(dir / "report.csv", "old");
  // The chosen name is now a folder: the rename fails.
  write_file(dir / "busy.1234.tmp", "new");
  std::filesystem::create_directory(dir / "busy");
  write_file(dir / "busy" / "inside", "x");
  EXPECT_FALSE(shell::finish_download_file(dir / "busy.1234.tmp", dir / "busy"));
  EXPECT_THAT(list_names(dir.path()), ElementsAre("busy", "report.csv"));
  // A temporary file that never came.
  EXPECT_FALSE(shell::finish_download_file(dir / "report.5678.tmp", dir / "report.csv"));
  EXPECT_EQ(read_file(dir / "report.csv"), "old");
}

}  // namespace
}  // namespace tesmora::desktop
