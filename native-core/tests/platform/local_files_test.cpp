/*
 * Checks listing, reading and hashing of local files through the one object that
 * system_local_files() returns. Listing with a limit is held against the whole listing, and
 * hashing against the hash of the bytes that reading gives. Links, folders and FIFOs must fail in
 * both reading and hashing.
 */
#include "platform/local_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using ::testing::UnorderedElementsAreArray;

TEST(LocalFilesListing, TheFirstNamesAreAPrefixOfTheWholeListing) {
  testing::TempDir dir;
  std::vector<std::string> all;
  // Long names, so the entries fill several kernel buffers.
  for (int i = 0; i < 300; ++i) {
    // 300 names of 121 to 123 characters come to 36790 bytes of names alone.
    all.push_back(std::string(120, 'n') + std::to_string(i));
    testing::write_file(dir / all.back(), "x");
  }
  auto& files = system_local_files();
  const auto whole = files.list_folder(dir.path());
  ASSERT_TRUE(whole.has_value());
  // Compared without order, since a folder's entries come in whatever order the file system gives.
  EXPECT_THAT(*whole, UnorderedElementsAreArray(all));
  // 0 asks for nothing, and 1000 is more than there is, so it gives all 300.
  for (std::size_t limit : {0u, 1u, 201u, 300u, 1000u}) {
    SCOPED_TRACE(limit);
    const auto first = files.list_folder_first(dir.path(), limit);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), std::min<std::size_t>(limit, 300));
    // Order does count here: a limited listing must start with the same names in the same order as
    // the whole one, which holds as long as the folder is not changed in between.
    EXPECT_TRUE(std::equal(first->begin(), first->end(), whole->begin()));
  }
  EXPECT_FALSE(files.list_folder_first(dir / "missing", 10).has_value());
  // Added only after the loop, where limit 1000 would otherwise find 301 names.
  testing::write_file(dir / "file", "x");
  EXPECT_FALSE(files.list_folder_first(dir / "file", 10).has_value());
}

// Reading whole and hashing block by block see the same bytes: sizes
// around the hashing block and the initial read buffer, limits below, at and
// above the size.
TEST(LocalFilesReading, HashingAgreesWithReadingAtEverySizeAndLimit) {
  testing::TempDir dir;
  auto& files = system_local_files();
  for (std::size_t size : {1u, 65535u, 65536u, 65537u, 300'001u}) {
    std::string content(size, '\0');
    // The step of 7 runs through all 256 byte values before it repeats, NUL included, and adding
    // the size gives files of different sizes different starts.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + size) & 0xff);
    const auto path = dir / ("f" + std::to_string(size));
    testing::write_file(path, content);
    for (std::size_t limit : {std::size_t{0}, size - 1, size, size + 1, 4 * size}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, limit " + std::to_string(limit));
      const auto read = files.read_regular_file(path, limit);
      const auto hashed = files.hash_regular_file(path, limit);
      ASSERT_TRUE(read.has_value());
      ASSERT_TRUE(hashed.has_value());
      // substr stops at the end of the content, so limits above the size expect the whole file.
      const std::string expected = content.substr(0, limit);
      EXPECT_EQ(read->bytes, expected);
      EXPECT_EQ(hashed->size, expected.size());
      EXPECT_EQ(hashed->sha256_hex, sha256_hex(expected));
      EXPECT_TRUE(hashed->opened.same_file(read->opened));
      // The size taken at opening is that of the whole file, whatever the limit. With 65537 bytes
      // and limit 65536, hashed->size is 65536 and opened.size 65537, which is how a caller can
      // see that the hash covers only a part.
      EXPECT_EQ(hashed->opened.size, size);
    }
  }
}

TEST(LocalFilesReading, OnlyRegularFilesAreReadOrHashed) {
  testing::TempDir dir;
  auto& files = system_local_files();
  testing::write_file(dir / "target", "bytes");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link's target is readable, so the link itself is what is refused. The FIFO has no writer,
  // so an open that waited for one would hang the test.
  for (const char* name : {"link", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files.read_regular_file(dir / name, 100).has_value());
    EXPECT_FALSE(files.hash_regular_file(dir / name, 100).has_value());
  }
  testing::write_file(dir / "empty", "");
  // An empty file is a success of size 0, not a failure.
  const auto empty = files.hash_regular_file(dir / "empty", 100);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->sha256_hex, sha256_hex(""));
}

}  // namespace
}  // namespace tesmora::platform
