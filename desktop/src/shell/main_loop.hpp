// Hands work to the main loop (GLib's default main context) from any
// thread. Pieces of work run one at a time, in the order they were posted.
#pragma once

#include <functional>

namespace tesmora::shell {

// Queues `work` as an idle callback of the default main context; it runs on
// the thread that iterates that context. Any thread. Work still queued when
// nothing iterates the context again is never run.
void post_to_main(std::function<void()> work);

}  // namespace tesmora::shell
