/*
 * Takes and releases the lock; the mark is read after locking, so a waiter sees what the previous
 * holder left.
 */
#include "core/poison_mutex.hpp"

namespace tesmora {

std::optional<PoisonMutex::Guard> PoisonMutex::lock() {
  mu_.lock();
  if (poisoned()) {
    mu_.unlock();
    return std::nullopt;
  }
  return Guard(this);
}

PoisonMutex::Guard::~Guard() {
  if (!owner_) return;
  // Comparing counts lets a guard taken during unwinding end without poisoning.
  if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true, std::memory_order_release);
  owner_->mu_.unlock();
}

void PoisonMutex::Guard::poison() {
  if (owner_) owner_->poisoned_.store(true, std::memory_order_release);
}

}  // namespace tesmora
