#include "platform/local_files.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmora::platform {
namespace {

using ::testing::UnorderedElementsAreArray;

TEST(LocalFilesListing, TheFirstNamesAreAPrefixOfTheWholeListing) {
  testing::TempDir dir;
  std::vector<std::string> all;
  // Long names, so the entries fill several kernel buffers.
  for (int i = 0; i < 300; ++i) {
    all.push_back(std::string(120, 'n') + std::to_string(i));
    testing::write_file(dir / all.back(), "x");
  }
  auto& files = system_local_files();
  const auto whole = files.list_folder(dir.path());
  ASSERT_TRUE(whole.has_value());
  EXPECT_THAT(*whole, UnorderedElementsAreArray(all));
  for (std::size_t limit : {0u, 1u, 201u, 300u, 1000u}) {
    SCOPED_TRACE(limit);
    const auto first = files.list_folder_first(dir.path(), limit);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), std::min<std::size_t>(limit, 300));
    EXPECT_TRUE(std::equal(first->begin(), first->end(), whole->begin()));
  }
  EXPECT_FALSE(files.list_folder_first(dir / "missing", 10).has_value());
  testing::write_file(dir / "file", "x");
  EXPECT_FALSE(files.list_folder_first(dir / "file", 10).has_value());
}

}  // namespace
}  // namespace tesmora::platform
