#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fair_mutex.hpp"
#include "core/poison_mutex.hpp"
#include "core/secret.hpp"

namespace tesmora {
namespace {

TEST(FairMutex, ServesWaitersInArrivalOrder) {
  FairMutex mutex;
  mutex.lock();
  std::vector<int> order;
  std::mutex order_mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard lock(mutex);
      std::lock_guard o(order_mu);
      order.push_back(i);
    });
    // Thread i has taken its ticket once the holder and i + 1 waiters are
    // counted; only then does thread i+1 start.
    while (mutex.callers() < static_cast<std::uint64_t>(i) + 2) std::this_thread::yield();
  }
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(PoisonMutex, ExceptionInHolderPoisonsForGood) {
  PoisonMutex mutex;
  { auto guard = mutex.lock(); ASSERT_TRUE(guard.has_value()); }
  EXPECT_FALSE(mutex.poisoned());
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value());
}

TEST(PoisonMutex, ExceptionAlreadyInFlightDoesNotPoison) {
  PoisonMutex mutex;
  struct LocksInDestructor {
    PoisonMutex& m;
    ~LocksInDestructor() { auto guard = m.lock(); }
  };
  try {
    LocksInDestructor l{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(SecretString, MoveLeavesSourceEmptyAndCloneIsIndependent) {
  SecretString a("short");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(b.view(), "short");
  SecretString c = b.clone();
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.view(), "short");
  SecretString long_secret(std::string(200, 'k'));
  SecretString d;
  d = std::move(long_secret);
  EXPECT_EQ(d.size(), 200u);
  EXPECT_TRUE(long_secret.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tesmora
