#include "platform/atomic_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora {
namespace {

using tesmora::testing::TempDir;
using ::testing::ElementsAre;

TEST(AtomicFile, TemporaryNameReplacesExtension) {
  const std::string id(64, 'a');
  struct Case {
    const char* target;
    std::string expected;
  };
  const Case cases[] = {
      {"/d/state.json", "/d/state." + id + ".tmp"},
      {"/d/payload", "/d/payload." + id + ".tmp"},
      {"/d/.lock", "/d/.lock." + id + ".tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar." + id + ".tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(temporary_path_for(c.target, id).string(), c.expected);
  }
}

TEST(AtomicFile, ReplacesContentsAndLeavesNoTemporary) {
  TempDir dir;
  testing::write_file(dir / "state.json", "old");
  ASSERT_THAT(replace_file_atomically(dir / "state.json", "new"), Succeeds());
  EXPECT_EQ(testing::read_file(dir / "state.json"), "new");
  ASSERT_THAT(replace_file_atomically(dir / "fresh", std::string("a\0b", 3)), Succeeds());
  EXPECT_EQ(testing::read_file(dir / "fresh"), std::string("a\0b", 3));
  EXPECT_THAT(testing::list_names(dir.path()), ElementsAre("fresh", "state.json"));
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  EXPECT_THAT(replace_file_atomically(dir / "missing" / "state.json", "x"), FailsWith("io_error"));
  EXPECT_TRUE(testing::list_names(dir.path()).empty());
}

TEST(AtomicFile, FailedRenameKeepsTargetAndRemovesTemporary) {
  TempDir dir;
  // A non-empty folder as the target: rename(2) over it fails.
  std::filesystem::create_directory(dir / "state.json");
  testing::write_file(dir / "state.json" / "inner", "old");
  EXPECT_THAT(replace_file_atomically(dir / "state.json", "new"), FailsWith("io_error"));
  EXPECT_THAT(testing::list_names(dir.path()), ElementsAre("state.json"));
  EXPECT_EQ(testing::read_file(dir / "state.json" / "inner"), "old");
}

}  // namespace
}  // namespace tesmora
