// A fixed number of threads that run posted work in arrival order. The
// command bodies run here, never on the main thread, so a body may block on
// locks, the network or a window operation of the main thread.
//
// Any thread may post. Destroying the pool lets each thread finish the work
// it is running, drops the work still queued and joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tesmora::desktop {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `work`; it is dropped unrun once the pool is being destroyed.
  void post(std::function<void()> work);

 private:
  void run();

  std::mutex mu_;  // guards stopping_ and queue_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;  // constant after construction
};

}  // namespace tesmora::desktop
