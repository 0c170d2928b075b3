/*
 * Reports processor, memory, mounts and disk space from /proc text and statvfs. Each function
 * reads its own source and shares no state. A /proc file that cannot be opened ends the read loop
 * at once, which leaves the defaults: no brand, zero bytes or an empty list.
 */
#include "platform/system_info.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/statvfs.h>

namespace tesmora::platform {

namespace {

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The octal escapes (\040 for a space, ...) of /proc/self/mounts undone.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash; otherwise it is copied as it stands. In
    // "my\040disk" the digits 040 give 32, a space, and the loop's own step completes the skip of
    // four characters.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> cpu_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto brand = trim(line.substr(colon + 1));
        // An empty name is passed over, and the search goes on with the next "model name" line.
        if (!brand.empty()) return brand;
      }
    }
  }
  return std::nullopt;
}

unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

MemoryInfo memory_info() {
  MemoryInfo info;
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    // Takes the rest of the line, with or without a unit, so the next round starts at a key.
    std::getline(in, unit);
    if (key == "MemTotal:") info.total_bytes = kib * 1024;
    if (key == "MemAvailable:") info.available_bytes = kib * 1024;
  }
  return info;
}

std::vector<std::filesystem::path> mount_points() {
  std::vector<std::filesystem::path> points;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mount;
    // Splitting at blanks comes before unescaping, because a space inside a mount path is still
    // written as \040 here.
    if (fields >> device >> mount) points.emplace_back(unescape_mount_field(mount));
  }
  return points;
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // Both counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. The cast comes
  // first so that the product is computed in 64 bits.
  return DiskSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                   static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

}  // namespace tesmora::platform
