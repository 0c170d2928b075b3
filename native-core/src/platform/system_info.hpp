// What the machine is: processor, memory and mounted volumes, read fresh at
// each call from /proc and statvfs(3). None of these fail: what cannot be
// read is reported as unknown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesmora::platform {

// The "model name" of the first processor /proc/cpuinfo lists, or none.
std::optional<std::string> cpu_brand();

// Threads the machine can run in parallel; 1 when it cannot be told.
unsigned hardware_threads();

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
MemoryInfo memory_info();

// Mount points in the order the system lists them (/proc/self/mounts).
std::vector<std::filesystem::path> mount_points();

struct DiskSpace {
  std::uint64_t free_bytes = 0;   // available to an unprivileged user
  std::uint64_t total_bytes = 0;
};
std::optional<DiskSpace> disk_space(const std::filesystem::path& mount_point);

}  // namespace tesmora::platform
