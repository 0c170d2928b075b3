// The request body bytes an HttpsServer holds in memory across all its
// connections (internal to the server). A connection counts bytes in as it
// buffers them and gives them back once the body is handed to its handler,
// dropped or abandoned, so a client that starts many bodies and never ends
// them cannot make the server hold more than the limit.
//
// Threads: any thread; the count is one atomic.
#pragma once

#include <atomic>
#include <cstddef>

namespace tesmora::workspace {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Counts `bytes` more. False, counting nothing, when that would pass the
  // limit, unless `always` (a trusted connection's bytes are counted but
  // never refused).
  bool take(std::size_t bytes, bool always) {
    std::size_t held = held_.load();
    do {
      if (!always && (held > limit_ || bytes > limit_ - held)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }

  // Gives back bytes counted by take().
  void give_back(std::size_t bytes) { held_.fetch_sub(bytes); }

  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace tesmora::workspace
