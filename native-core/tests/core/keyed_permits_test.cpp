#include "core/keyed_permits.hpp"

#include <list>

#include <gtest/gtest.h>

namespace tesmora {
namespace {

using Refusal = KeyedPermits::Refusal;

TEST(KeyedPermits, RefusesOverAKeysLimitFirstThenOverTheTotal) {
  KeyedPermits permits(2, 3);
  std::list<KeyedPermits::Held> held;
  for (const char* key : {"a", "a", "b"}) {
    auto taken = permits.try_take(key);
    ASSERT_TRUE(taken.has_value()) << key;
    held.push_back(std::move(*taken));
  }
  const auto a = permits.try_take("a");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), Refusal::key_full);
  const auto c = permits.try_take("c");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), Refusal::total_full);

  held.erase(held.begin());  // one of "a" given back
  EXPECT_TRUE(permits.try_take("c").has_value());
  auto again = permits.try_take("a");
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(permits.try_take("b").error(), Refusal::total_full);
}

}  // namespace
}  // namespace tesmora
