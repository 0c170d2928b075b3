/*
 * Checks how the hardware probe finds the volume behind a folder, which members its JSON result
 * has, and how the cached form limits its reads. The path lookup and the cache run on made-up
 * mounts, counters and a clock moved by hand, so their results do not depend on the machine. The
 * member test asks the real machine and so mostly checks presence, types and lower bounds. In the
 * cache test the order of calls matters, because clock and counters carry on from one probe to the
 * next.
 */
#include "workspace/ollama/hardware_probe.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

TEST(HardwareProbe, VolumeIsTheLongestMountPrefixByComponents) {
  using Paths = std::vector<std::filesystem::path>;
  struct Case {
    const char* why;
    Paths mounts;
    const char* folder;
    std::optional<std::filesystem::path> volume;
  };
  // /da is a text prefix of /data/ws but not a parent directory, so / wins there. /data/ and /data
  // are equal as mounts yet differ as std::filesystem::path values, which lets the third case tell
  // which of the two was chosen.
  const Case cases[] = {
      {"deeper mount wins", {"/", "/data", "/data/sub"}, "/data/ws", "/data"},
      {"whole components only", {"/", "/da"}, "/data/ws", "/"},
      {"last listed among equals", {"/data", "/", "/data/"}, "/data/x", "/data/"},
      {"no prefix", {"/other"}, "/data", std::nullopt},
      {"the folder itself", {"/", "/data/ws"}, "/data/ws", "/data/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(detail::volume_of(c.mounts, c.folder), c.volume);
  }
}

TEST(HardwareProbe, HasEveryMember) {
  TempDir dir;
  const auto probe = probe_hardware(dir.path());
  for (const char* member : {"cpu", "threads", "ram_total_gb", "ram_available_gb", "disk_free_gb",
                             "disk_total_gb", "platform", "data_path", "compute", "ollama_installed"}) {
    SCOPED_TRACE(member);
    EXPECT_TRUE(probe.contains(member));
  }
  EXPECT_GE(probe["threads"].get<int>(), 1);
  EXPECT_GT(probe["ram_total_gb"].get<double>(), 0.0);
  // The free space has to be written as a float even when it is a whole number of gigabytes.
  EXPECT_TRUE(probe["disk_free_gb"].is_number_float());
  EXPECT_EQ(probe["data_path"], dir.path().string());
  EXPECT_EQ(probe["ollama_installed"], false);
}

TEST(HardwareProbe, CachedProbeReadsFixedFactsOnceAndTheLoadAtMostOnceAMinute) {
  struct Reads {
    int cpu = 0, threads = 0, memory = 0, mounts = 0, disk = 0;
  } reads;
  std::uint64_t free_bytes = 500'000'000'000;
  auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  MachineSources sources{
      .cpu_brand = [&] { return ++reads.cpu, std::optional<std::string>("Test CPU"); },
      .hardware_threads = [&] { return ++reads.threads, 8u; },
      .memory_info = [&] { return ++reads.memory, platform::MemoryInfo{16'000'000'000, 4'000'000'000}; },
      .mount_points = [&] { return ++reads.mounts, std::vector<std::filesystem::path>{"/", "/data"}; },
      .disk_space =
          [&](const std::filesystem::path& volume) {
            ++reads.disk;
            EXPECT_EQ(volume, "/data");
            return std::optional<platform::DiskSpace>({free_bytes, 1'000'000'000'000});
          },
      .now = [&] { return clock; },
  };
  // The sources capture the locals above by reference, so a later change to free_bytes or clock
  // shows in the next read.
  const auto probe = cached_hardware_probe("/data/ws", sources);

  const auto first = probe();
  EXPECT_EQ(first["cpu"], "Test CPU");
  EXPECT_EQ(first["threads"], 8);
  // Gigabytes are decimal here: 16'000'000'000 bytes come out as 16.0.
  EXPECT_DOUBLE_EQ(first["ram_total_gb"].get<double>(), 16.0);
  EXPECT_DOUBLE_EQ(first["disk_free_gb"].get<double>(), 500.0);

  free_bytes = 400'000'000'000;
  clock += std::chrono::seconds(59);
  EXPECT_EQ(probe(), first);  // nothing read again within the minute
  // The first probe needed all three facts, so a sum of 3 means one read of each.
  EXPECT_EQ(reads.cpu + reads.threads + reads.mounts, 3);
  EXPECT_EQ(reads.memory, 1);
  EXPECT_EQ(reads.disk, 1);

  // 59 + 1 = 60 seconds since the first read, so the minute's end itself already causes a new
  // read.
  clock += std::chrono::seconds(1);
  const auto later = probe();
  EXPECT_DOUBLE_EQ(later["disk_free_gb"].get<double>(), 400.0);
  EXPECT_EQ(reads.memory, 2);
  EXPECT_EQ(reads.disk, 2);
  EXPECT_EQ(reads.cpu + reads.threads + reads.mounts, 3);  // the fixed facts never again
}

}  // namespace
}  // namespace tesmora::workspace
