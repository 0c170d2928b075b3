// The main thread's lateness, for the window benchmarks of the test flavour:
// a main-loop timeout due every 10 ms notes how late each of its runs comes.
// Main thread only.
#pragma once

#include <filesystem>

namespace tesmora::desktop {

// Starts the timeout on the default main context. Every run of it that comes
// 2 ms or more after it was due appends a line "<monotonic µs> <late µs>" to
// `log` (g_get_monotonic_time, the system's monotonic clock), so a reader can
// take the largest lateness within any span of time. Does nothing when `log`
// cannot be opened for appending.
void start_main_thread_lateness_log(const std::filesystem::path& log);

}  // namespace tesmora::desktop
