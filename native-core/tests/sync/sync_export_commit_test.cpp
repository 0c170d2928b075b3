/*
 * Checks on a real file system that commit_export_file writes a new export file and leaves alone
 * whatever it finds in its way. The fixture provides an export folder and a folder outside it;
 * tests place files, links or folders, commit "<a/>", then look at the result and at both folders.
 * Listing the folders matters as much as the returned error, since it shows leftover temporary
 * files and anything made in the wrong place.
 */
#include "tavrimeno/sync_export_commit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_errors.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// An export folder in canonical form beside an "outside" folder.
class CommitTest : public ::testing::Test {
 protected:
  CommitTest() {
    fs::create_directories(dir_ / "export");
    fs::create_directories(dir_ / "outside");
    // canonical needs an existing path, so the folders are made first. It resolves links in the
    // path of the temporary folder, leaving in the targets only the links that a test adds.
    export_ = fs::canonical(dir_ / "export");
    outside_ = fs::canonical(dir_ / "outside");
  }

  TempDir dir_;
  fs::path export_;
  fs::path outside_;
};

TEST_F(CommitTest, NewFileAppearsWithItsFoldersAndNoTemporaryIsLeft) {
  // Neither "2026" nor "03" exists yet, so the commit has to make both.
  const fs::path target = export_ / "2026" / "03" / "INV-1-a.xml";
  ASSERT_THAT(commit_export_file(export_, target, "<a/>"), Succeeds());
  EXPECT_EQ(read_file(target), "<a/>");
  EXPECT_THAT(list_names(export_ / "2026" / "03"), ElementsAre("INV-1-a.xml"));
}

TEST_F(CommitTest, ExistingEntriesAreNeverChanged) {
  const fs::path target = export_ / "INV-1-a.xml";
  struct Case {
    const char* why;
    std::function<void()> place;
    std::optional<ConnectError> error;  // nullopt: accepted as it is
  };
  // The longer file agrees in its first four bytes, so comparing no further than the new content
  // would wrongly accept it. The link to equal bytes is refused although reading through it would
  // give "<a/>": the target itself must be a regular file.
  const Case cases[] = {
      {"the same bytes", [&] { write_file(target, "<a/>"); }, std::nullopt},
      {"other bytes", [&] { write_file(target, "<b/>"); }, errors::sync_output_different_file()},
      {"a longer file starting the same", [&] { write_file(target, "<a/>and more"); },
       errors::sync_output_different_file()},
      {"a shorter file", [&] { write_file(target, "<a"); }, errors::sync_output_different_file()},
      {"a link to a file with the same bytes",
       [&] {
         write_file(outside_ / "same.xml", "<a/>");
         fs::create_symlink(outside_ / "same.xml", target);
       },
       errors::sync_output_different_file()},
      {"a dangling link",
       [&] { fs::create_symlink(outside_ / "missing.xml", target); },
       errors::sync_output_not_committed()},
      {"a folder", [&] { fs::create_directory(target); }, errors::sync_storage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears what the previous row placed. For a link this removes the link and not the file it
    // points to, so "same.xml" survives for the check after the loop.
    fs::remove_all(target);
    c.place();
    // symlink_status looks at the entry itself; status would follow a link and report its target's
    // type, or not found for a dangling one.
    const auto before = fs::symlink_status(target).type();
    const std::string kept = fs::is_regular_file(fs::symlink_status(target)) ? read_file(target) : "";
    auto committed = commit_export_file(export_, target, "<a/>");
    if (c.error) {
      ASSERT_FALSE(committed.has_value());
      EXPECT_EQ(committed.error(), *c.error);
    } else {
      EXPECT_THAT(committed, Succeeds());
    }
    EXPECT_EQ(fs::symlink_status(target).type(), before);
    if (fs::is_regular_file(fs::symlink_status(target))) {
      EXPECT_EQ(read_file(target), kept);
    }
    EXPECT_THAT(list_names(export_), ElementsAre("INV-1-a.xml"));  // no temporary left
  }
  EXPECT_EQ(read_file(outside_ / "same.xml"), "<a/>");
  // Writing through the dangling link would have made this file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "missing.xml")));
}

TEST_F(CommitTest, FoldersAreNeverMadeOutsideTheExportFolder) {
  fs::create_directory_symlink(outside_, export_ / "link");
  struct Case {
    const char* why;
    fs::path target;
    ConnectError error;
  };
  // The fourth and fifth folders lead to "outside/made" without any link. In "new/../.." the first
  // ".." cancels "new" and the second leaves the export folder, so making missing folders one by
  // one would already create "new" before the way out is noticed. A bare "a.xml" has no folder and
  // gets the storage error instead.
  const Case cases[] = {
      {"through a link to an existing folder", export_ / "link" / "a.xml", errors::sync_path_invalid()},
      {"through a link, folders still missing", export_ / "link" / "new" / "deeper" / "a.xml",
       errors::sync_path_invalid()},
      {"climbing out of missing folders", export_ / "new" / ".." / ".." / "outside" / "made" / "a.xml",
       errors::sync_path_invalid()},
      {"climbing out of existing ones", export_ / ".." / "outside" / "made" / "a.xml", errors::sync_path_invalid()},
      {"another folder altogether", outside_ / "made" / "a.xml", errors::sync_path_invalid()},
      {"no folder at all", fs::path("a.xml"), errors::sync_storage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto committed = commit_export_file(export_, c.target, "<a/>");
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), c.error);
    // Checked in every row, so a folder made outside is reported under the row that made it.
    EXPECT_THAT(list_names(outside_), IsEmpty());
  }
  // Nothing below the export folder either: the refusals come first.
  EXPECT_THAT(list_names(export_), ElementsAre("link"));
}

TEST_F(CommitTest, WhatStandsWhereAFolderMustGoIsLeftAlone) {
  // A dangling link where a missing folder must be made: it is neither
  // followed (which would make the folder outside) nor replaced.
  fs::create_directory_symlink(outside_ / "made", export_ / "2025");
  // Unlike the link to an existing folder, which gives the invalid path error, a dangling link
  // fails as a storage error.
  EXPECT_THAT(commit_export_file(export_, export_ / "2025" / "a.xml", "<a/>"), FailsWith("sync_storage"));
  EXPECT_THAT(list_names(outside_), IsEmpty());
  EXPECT_TRUE(fs::is_symlink(export_ / "2025"));

  // A regular file in the way is a plain failure, not a conflict.
  write_file(export_ / "2026", "not a folder");
  // The file stands where the parent folder of the target should be, and its content must survive
  // the failed commit.
  EXPECT_THAT(commit_export_file(export_, export_ / "2026" / "a.xml", "<a/>"), FailsWith("sync_storage"));
  EXPECT_EQ(read_file(export_ / "2026"), "not a folder");
}

}  // namespace
}  // namespace tesmora::tavrimeno
