#include "platform/process.hpp"

#include <unistd.h>

namespace tesmora::platform {

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tesmora::platform
