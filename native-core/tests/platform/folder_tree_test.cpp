/*
 * Checks folder work that must not be led astray by symbolic links: removing a tree, making
 * folders and files beneath an open root, and opening plain files. The tests place links that
 * point to a neighbouring folder or file and then look there for damage. Several calls return an
 * error code, so EXPECT_FALSE on them means success.
 */
#include "platform/folder_tree.hpp"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

TEST(FolderTree, RemovesATreeWithoutFollowingItsLinks) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_file(dir / "outside" / "keep.txt", "keep");
  fs::create_directories(dir / "tree" / "a" / "b");
  write_file(dir / "tree" / "a" / "b" / "f.txt", "f");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "to-outside");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "tree" / "file-link");

  EXPECT_FALSE(remove_tree(dir / "tree"));
  // symlink_status looks at the name itself, so a leftover link would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
  EXPECT_FALSE(remove_tree(dir / "tree")) << "a missing tree is no error";

  // A link given as the tree itself is removed, not what it points to.
  fs::create_directory_symlink(dir / "outside", dir / "link");
  EXPECT_FALSE(remove_tree(dir / "link"));
  // Names directly in the folder: the tree and the link are gone, the link's target remains.
  EXPECT_THAT(list_names(dir.path()), ::testing::ElementsAre("outside"));
  EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
}

TEST(FolderTree, MakesFoldersAndFilesBeneathARootWithoutFollowingLinks) {
  TempDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "linked");
  auto root = open_folder(dir / "root");
  ASSERT_TRUE(root.has_value());

  // Neither folder exists yet, so both are made on the way down, and the descriptor returned is
  // that of "b".
  const std::string_view nested[] = {"a", "b"};
  auto folder = make_folders_beneath(root->get(), nested);
  ASSERT_TRUE(folder.has_value());
  auto file = create_file_in(folder->get(), "new.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(write_fully(file->get(), "content"));
  file->close();
  EXPECT_EQ(read_file(dir / "root" / "a" / "b" / "new.txt"), "content");

  // Creation is exclusive: an existing file is reported with EEXIST rather than opened or emptied.
  auto again = create_file_in(folder->get(), "new.txt");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().value(), EEXIST);

  const std::string_view through_link[] = {"linked", "c"};
  auto refused = make_folders_beneath(root->get(), through_link);
  ASSERT_FALSE(refused.has_value());
  // Which of the two errors comes back depends on how the link is refused, so either will do.
  EXPECT_THAT(refused.error().value(), ::testing::AnyOf(ELOOP, ENOTDIR));
  // "c" must not have been made in the link's target before the refusal.
  EXPECT_TRUE(list_names(dir / "outside").empty());
  // A link is also refused when it is the last part of the path.
  EXPECT_FALSE(open_folder(dir / "root" / "linked").has_value());
}

TEST(FolderTree, OpensOnlyPlainFilesReachedThroughRealFolders) {
  TempDir dir;
  fs::create_directories(dir / "root" / "sub");
  write_file(dir / "root" / "sub" / "f.txt", "plain");
  fs::create_directory_symlink(dir / "root" / "sub", dir / "root" / "alias");
  fs::create_symlink(dir / "root" / "sub" / "f.txt", dir / "root" / "f-link");

  const std::string_view file[] = {"sub", "f.txt"};
  auto plain = open_plain_file_beneath(dir / "root", file);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size, 5u);
  // In turn: a link as a folder on the way, a link as the file itself, a folder in place of a
  // file, and nothing at all. The first two lead to a real plain file, so only the links can be
  // the reason. All four give the same refusal, so a caller cannot tell a missing file from a
  // link.
  const std::vector<std::vector<std::string_view>> refused_paths = {
      {"alias", "f.txt"}, {"f-link"}, {"sub"}, {"missing.txt"}};
  for (const auto& refused : refused_paths) {
    SCOPED_TRACE(refused.front());
    auto opened = open_plain_file_beneath(dir / "root", refused);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), PlainFileRefusal::not_a_plain_file);
  }
}

}  // namespace
}  // namespace tesmora::platform
