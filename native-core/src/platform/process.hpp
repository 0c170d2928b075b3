// Facts about the running process.
#pragma once

#include <cstdint>

namespace tesmora::platform {

// The operating system's id of this process (getpid).
std::uint64_t current_process_id();

}  // namespace tesmora::platform
