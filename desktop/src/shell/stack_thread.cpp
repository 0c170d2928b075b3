/*
 * Hands a pointer to the caller's function through pthreads to a small trampoline, then blocks in
 * the join until it returns.
 */
#include "shell/stack_thread.hpp"

#include <pthread.h>

namespace tesmora::shell {
namespace {
void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  // `work` is not copied: the join below keeps the caller's object alive while the thread uses it.
  const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       pthread_create(&thread, &attributes, &run_work,
                                      const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  return pthread_join(thread, nullptr) == 0;
}

}  // namespace tesmora::shell
