#include "platform/atomic_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora {
namespace {

using tesmora::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(AtomicFile, TemporaryNamesAreShortRandomAndBesideTheTarget) {
  const std::string longest(255, 'n');
  const std::string targets[] = {"/d/state.json", "/d/.lock", "/d/" + longest, "/d/dir/" + longest + "/x"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    auto first = temporary_path_for(target);
    auto second = temporary_path_for(target);
    ASSERT_THAT(first, Succeeds());
    ASSERT_THAT(second, Succeeds());
    EXPECT_EQ(first->parent_path(), std::filesystem::path(target).parent_path());
    EXPECT_THAT(first->filename().string(), MatchesRegex("\\.tesmora-[0-9a-f]{16}\\.tmp"));
    EXPECT_TRUE(is_temporary_file_name(first->filename().string()));
    EXPECT_NE(*first, *second);
  }
}

TEST(AtomicFile, OnlyItsOwnTemporaryNamesAreRecognised) {
  struct Case {
    std::string_view name;
    bool temporary;
  };
  const Case cases[] = {
      {".tesmora-0123456789abcdef.tmp", true},   {".tesmora-0123456789ABCDEF.tmp", false},
      {".tesmora-0123456789abcde.tmp", false},   {".tesmora-0123456789abcdef0.tmp", false},
      {"tesmora-0123456789abcdef.tmp", false},   {".tesmora-0123456789abcdef.tmp.md", false},
      {"note.0123456789abcdef.tmp", false},      {".tesmora-0123456789abcdeg.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

TEST(AtomicFile, WritesAnyNameTheFileSystemTakes) {
  TempDir dir;
  // 255 bytes is the longest name here; two-byte characters up to 254.
  std::string accented;
  while (accented.size() + 2 <= 255) accented += "\xc3\xa0";
  const std::string names[] = {std::string(255, 'a'), accented};
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_THAT(replace_file_atomically(dir / name, "contents"), Succeeds());
    EXPECT_EQ(testing::read_file(dir / name), "contents");
  }
  EXPECT_EQ(testing::list_names(dir.path()).size(), 2u);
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
