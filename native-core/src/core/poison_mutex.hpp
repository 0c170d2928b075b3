// A blocking mutex with a poison mark, for the workspace store lock.
//
// States:
//   open     - holders run one at a time.
//   poisoned - a holder was left by an exception, so the data it guarded may
//              hold half of a change. lock() then answers nothing at once and
//              the owner reports its own error (the store answers
//              `store_locked`). There is no way back to open.
//
// Usage:
//   auto guard = mutex.lock();
//   if (!guard) return fail(store_locked());
//   ... work; an exception escaping this scope poisons the mutex ...
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tesmora {

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    // Poisons the mutex when the scope is being left by an exception that
    // started after the guard was taken, then unlocks.
    ~Guard();
    // Marks the mutex poisoned now; it is still released when the guard ends.
    void poison();

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock (no time-out). Empty when the mutex is poisoned; the
  // lock is then not held.
  [[nodiscard]] std::optional<Guard> lock();

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace tesmora
