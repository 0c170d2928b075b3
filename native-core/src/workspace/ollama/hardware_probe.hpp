// The machine probe of a running program: what does not change is read once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_info.hpp"
#include "workspace/ollama/engine_status.hpp"

namespace tesmora::workspace {

// What `cached_hardware_probe` reads the machine through; each one left
// empty is the platform's (`now`: the steady clock). Tests count the reads.
struct MachineSources {
  std::function<std::optional<std::string>()> cpu_brand;
  std::function<unsigned()> hardware_threads;
  std::function<platform::MemoryInfo()> memory_info;
  std::function<std::vector<std::filesystem::path>()> mount_points;
  std::function<std::optional<platform::DiskSpace>(const std::filesystem::path&)> disk_space;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The machine's processor, memory and the disk of `data_dir`, as the local
// model screen shows them.
nlohmann::json probe_hardware(const std::filesystem::path& data_dir);

// How old the free memory and disk space a cached probe answers may be.
inline constexpr std::chrono::seconds kMachineLoadMaxAge{60};

// `probe_hardware` of `data_dir` for a program that asks often: what does not
// change while it runs (processor, thread count, memory size, the data
// folder's volume) is read at the first call only; the available memory and
// the volume's space at most once per `kMachineLoadMaxAge`. Thread-safe.
HardwareProbe cached_hardware_probe(const std::filesystem::path& data_dir, MachineSources sources = {});

}  // namespace tesmora::workspace

namespace tesmora::workspace::detail {
// Among `mount_points` (in listed order), the one that is a prefix of
// `folder` by whole path components with the most components; the last
// listed among equals; none when no mount point is a prefix.
std::optional<std::filesystem::path> volume_of(const std::vector<std::filesystem::path>& mount_points,
                                               const std::filesystem::path& folder);
}  // namespace tesmora::workspace::detail
