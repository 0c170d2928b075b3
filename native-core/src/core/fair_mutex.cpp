/*
 * A ticket lock: lock() draws a number and sleeps until serving_ reaches it; equal counters mean
 * free.
 */
#include "core/fair_mutex.hpp"

namespace tesmora {

void FairMutex::lock() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(lock, [&] { return serving_ == ticket; });
}

bool FairMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (serving_ != next_ticket_) return false;  // held, or someone waits
  ++next_ticket_;
  return true;
}

void FairMutex::unlock() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  // Wakes every waiter, since notify_one might pick one whose ticket is not next.
  turn_changed_.notify_all();
}

std::uint64_t FairMutex::callers() {
  std::lock_guard lock(mu_);
  return next_ticket_ - serving_;
}

}  // namespace tesmora
