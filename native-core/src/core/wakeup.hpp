// Wakes sleeping background loops when the object they serve goes away, so
// they end at once instead of after their pause. Shared (std::shared_ptr) by
// the owner, which closes it in its destructor, and by the loops, which
// sleep on it. Any thread may call it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tesmora {

class Wakeup {
 public:
  // Sleeps up to `pause`; true when woken (or already) closed.
  bool sleep_for(std::chrono::milliseconds pause);
  // Wakes every sleeper now and every later one at once.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

}  // namespace tesmora
