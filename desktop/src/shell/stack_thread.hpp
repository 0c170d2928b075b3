// Runs one piece of work on a new thread with a stack of a chosen size and
// waits for it. Used where the work needs more stack than a default thread
// guarantees. Any thread may call it.
#pragma once

#include <cstddef>
#include <functional>

namespace tesmora::shell {

// False when the thread could not be created (the work did not run) or could
// not be joined; true once `work` has returned.
[[nodiscard]] bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace tesmora::shell
