/*
 * Reads processor, memory and disk figures and shapes them into the JSON object that serves as a
 * HardwareProbe answer. The reading is split in two: facts that are kept, and a load (available
 * memory and disk space) that can be read again using the volume found with the facts.
 * probe_hardware() reads both at each call, while cached_hardware_probe() keeps them in a state
 * shared by its callers and renews only the load. All machine access goes through MachineSources,
 * whose empty members are filled before the first read.
 */
#include "workspace/ollama/hardware_probe.hpp"

#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

namespace tesmora::workspace {

namespace detail {

std::optional<std::filesystem::path> volume_of(const std::vector<std::filesystem::path>& mount_points,
                                               const std::filesystem::path& folder) {
  // Compares whole components, so "/ho" is no prefix of "/home/data". With "/" and "/home" listed,
  // that folder matches both, with 1 and 2 components, and "/home" wins.
  std::optional<std::filesystem::path> best;
  std::size_t best_components = 0;
  const auto target = folder.lexically_normal();
  for (const auto& mount : mount_points) {
    const auto normal = mount.lexically_normal();
    auto m = normal.begin();
    auto f = target.begin();
    std::size_t components = 0;
    bool prefix = true;
    for (; m != normal.end(); ++m) {
      if (m->empty()) continue;  // the empty last element of a trailing "/"
      if (f == target.end() || *m != *f) {
        prefix = false;
        break;
      }
      ++f;
      ++components;
    }
    // With >= the later of two equal mount points wins, as a later mount on the same directory
    // hides the earlier one.
    if (prefix && (!best || components >= best_components)) {
      best = mount;
      best_components = components;
    }
  }
  return best;
}

}  // namespace detail

namespace {

// One machine reading: the facts read once and the load read again when stale.
struct MachineFacts {
  std::string cpu;
  unsigned threads = 1;
  std::uint64_t ram_total_bytes = 0;
  std::optional<std::filesystem::path> volume;
};

struct MachineLoad {
  std::uint64_t ram_available_bytes = 0;
  std::optional<platform::DiskSpace> disk;
};

// Calling an empty std::function throws, so each gap is filled here once and the readers below
// call the members without testing them.
MachineSources with_platform_defaults(MachineSources sources) {
  if (!sources.cpu_brand) sources.cpu_brand = platform::cpu_brand;
  if (!sources.hardware_threads) sources.hardware_threads = platform::hardware_threads;
  if (!sources.memory_info) sources.memory_info = platform::memory_info;
  if (!sources.mount_points) sources.mount_points = platform::mount_points;
  if (!sources.disk_space) sources.disk_space = platform::disk_space;
  if (!sources.now) sources.now = [] { return std::chrono::steady_clock::now(); };
  return sources;
}

MachineFacts read_machine_facts(const MachineSources& sources, const std::filesystem::path& data_dir,
                                const platform::MemoryInfo& memory) {
  std::error_code ec;
  // Made absolute because a relative folder has no leading "/" and would match no mount point; if
  // that fails, the path is used as given.
  auto folder = std::filesystem::absolute(data_dir, ec);
  if (ec) folder = data_dir;
  return MachineFacts{
      .cpu = sources.cpu_brand().value_or("CPU locale"),
      .threads = sources.hardware_threads(),
      .ram_total_bytes = memory.total_bytes,
      .volume = detail::volume_of(sources.mount_points(), folder),
  };
}

MachineLoad read_machine_load(const MachineSources& sources, const MachineFacts& facts,
                              const platform::MemoryInfo& memory) {
  // Without a known volume the disk is not asked for, and both disk figures end up null rather
  // than 0.
  return MachineLoad{
      .ram_available_bytes = memory.available_bytes,
      .disk = facts.volume ? sources.disk_space(*facts.volume) : std::nullopt,
  };
}

nlohmann::json hardware_value(const std::filesystem::path& data_dir, const MachineFacts& facts,
                              const MachineLoad& load) {
  // Decimal gigabytes: 16,000,000,000 bytes give 16.0.
  constexpr double kGb = 1'000'000'000.0;
  nlohmann::json disk_free = nullptr;
  nlohmann::json disk_total = nullptr;
  if (load.disk) {
    disk_free = static_cast<double>(load.disk->free_bytes) / kGb;
    disk_total = static_cast<double>(load.disk->total_bytes) / kGb;
  }
  return nlohmann::json{
      {"cpu", facts.cpu},
      {"threads", facts.threads},
      {"ram_total_gb", static_cast<double>(facts.ram_total_bytes) / kGb},
      {"ram_available_gb", static_cast<double>(load.ram_available_bytes) / kGb},
      {"disk_free_gb", disk_free},
      {"disk_total_gb", disk_total},
      {"platform", "linux"},
      {"data_path", data_dir.string()},
      {"compute", "Nativo \u00b7 CPU conservativa \u00b7 accelerazione gestita da Ollama"},
      {"ollama_installed", false},
  };
}

}  // namespace

nlohmann::json probe_hardware(const std::filesystem::path& data_dir) {
  const auto sources = with_platform_defaults({});
  const auto memory = sources.memory_info();
  const auto facts = read_machine_facts(sources, data_dir, memory);
  return hardware_value(data_dir, facts, read_machine_load(sources, facts, memory));
}

HardwareProbe cached_hardware_probe(const std::filesystem::path& data_dir, MachineSources sources) {
  struct Cache {
    std::mutex mutex;
    // Guarded by `mutex`: the first reading, and the time of the latest load.
    std::optional<MachineFacts> facts;
    MachineLoad load;
    std::chrono::steady_clock::time_point load_time;
  };
  // A std::function may be copied; through the shared pointer all copies use one cache and one
  // mutex.
  auto cache = std::make_shared<Cache>();
  return [data_dir, cache, sources = with_platform_defaults(std::move(sources))] {
    // Held during the reads too, so callers arriving together wait for one reading and then share
    // it.
    std::lock_guard lock(cache->mutex);
    const auto now = sources.now();
    if (!cache->facts) {
      // One memory reading supplies both the total and the first available figure.
      const auto memory = sources.memory_info();
      cache->facts = read_machine_facts(sources, data_dir, memory);
      cache->load = read_machine_load(sources, *cache->facts, memory);
      cache->load_time = now;
    } else if (now - cache->load_time >= kMachineLoadMaxAge) {
      // Reached once the load is 60 seconds old; at 59 the stored one is answered. The volume is
      // not looked up again, so a disk mounted later over the data folder goes unnoticed.
      cache->load = read_machine_load(sources, *cache->facts, sources.memory_info());
      cache->load_time = now;
    }
    return hardware_value(data_dir, *cache->facts, cache->load);
  };
}

}  // namespace tesmora::workspace
