/*
 * Checks that random ids are 64 lowercase hex digits and that 50 drawn in a row differ.
 */
#include "platform/random.hpp"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tesmora {
namespace {

TEST(Random, RandomIdsAreDistinctLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto id = random_id();
    ASSERT_TRUE(id.has_value());
    EXPECT_THAT(*id, ::testing::MatchesRegex("[0-9a-f]{64}"));
    seen.insert(*id);
  }
  // A repeated id would leave the set smaller.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tesmora
