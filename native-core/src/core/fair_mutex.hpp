// A first-come, first-served mutex for state that is held across blocking
// calls on a worker thread (the desktop state, a workspace's service
// connection, the one-sync lock). Waiters are served strictly in the order
// they arrived, so a stream of short holders cannot starve a long waiter.
//
// Meets BasicLockable and Lockable, so std::unique_lock and std::lock_guard
// work with it. Any thread may call it; unlock() must come from the holder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tesmora {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  // Blocks until every earlier caller has had and released the lock.
  void lock();
  // Takes the lock only when nobody holds it and nobody waits for it.
  bool try_lock();
  void unlock();

  // How many callers hold the lock or wait for it right now (a holder counts
  // one). A snapshot only: it may change as soon as it is read.
  std::uint64_t callers();

 private:
  std::mutex mu_;  // guards the two counters
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of lock()
  std::uint64_t serving_ = 0;      // the ticket that may hold the lock now
};

}  // namespace tesmora
