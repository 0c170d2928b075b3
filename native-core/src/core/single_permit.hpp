// One permit that work takes without waiting: a second taker is refused at
// once instead of queueing behind the first. The holder gives it back by
// ending (or releasing) its `Held`, which may travel to another thread.
//
// Any thread may call it; the state is one atomic flag. The `SinglePermit`
// must outlive every `Held` taken from it.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace tesmora {

class SinglePermit {
 public:
  // The taken permit; given back when this object ends or release() runs.
  class Held {
   public:
    Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() { release(); }

    // Gives the permit back now; later calls do nothing.
    void release() {
      if (auto* owner = std::exchange(owner_, nullptr)) owner->taken_.store(false, std::memory_order_release);
    }

   private:
    friend class SinglePermit;
    explicit Held(SinglePermit* owner) : owner_(owner) {}
    SinglePermit* owner_;
  };

  SinglePermit() = default;
  SinglePermit(const SinglePermit&) = delete;
  SinglePermit& operator=(const SinglePermit&) = delete;

  // The permit, or nothing at once when it is held.
  std::optional<Held> try_take() {
    if (taken_.exchange(true, std::memory_order_acquire)) return std::nullopt;
    return Held(this);
  }

  // True when nobody holds the permit at this moment; only looks, so another
  // taker may come between this answer and the caller's next step.
  bool is_free() const { return !taken_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace tesmora
