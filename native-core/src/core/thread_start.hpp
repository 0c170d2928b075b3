// Starting a thread for a request without letting a refusal end the
// process: the system may refuse a thread (EAGAIN under a thread or memory
// limit), and std::thread reports that by throwing. Any thread may call these.
#pragma once

#include <functional>
#include <thread>

#include "core/error.hpp"

namespace tesmora {

// A new thread running `body`. Error thread_unavailable when the system
// refuses one; `body` is then dropped without running.
[[nodiscard]] Result<std::thread> start_thread(std::move_only_function<void()> body);

// The error start_thread gives.
Error thread_unavailable();

namespace testing {
// After `successes` more calls of start_thread that start a thread, the next
// one fails as if the system refused it; later calls start threads again.
void fail_thread_start_after(int successes);
}  // namespace testing

}  // namespace tesmora
