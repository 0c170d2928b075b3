// A folder entry another program keeps changing while a test scans the
// folder: a thread that, until destroyed, puts each of `contents` in place
// by renaming a finished file over the entry (last written an hour ago, so
// it counts as settled), removes it, stands a link to `foreign` there and
// removes that too, round after round.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tesmora::testing {

class ChurningEntry {
 public:
  ChurningEntry(std::filesystem::path entry, std::vector<std::string> contents, std::filesystem::path foreign)
      : entry_(std::move(entry)), contents_(std::move(contents)), foreign_(std::move(foreign)),
        thread_([this] { run(); }) {}
  ChurningEntry(const ChurningEntry&) = delete;
  ChurningEntry& operator=(const ChurningEntry&) = delete;
  ~ChurningEntry() {
    stop_ = true;
    thread_.join();
  }

  // Rounds finished so far.
  int rounds() const { return rounds_; }

 private:
  void run() {
    namespace fs = std::filesystem;
    using FileClock = fs::file_time_type::clock;
    const fs::path part = entry_.parent_path() / (entry_.filename().string() + ".part");
    std::error_code ignored;
    while (!stop_) {
      for (const std::string& bytes : contents_) {
        write_file(part, bytes);
        fs::last_write_time(part, FileClock::now() - std::chrono::hours(1));
        fs::rename(part, entry_, ignored);
      }
      fs::remove(entry_, ignored);
      fs::create_symlink(foreign_, entry_, ignored);
      fs::remove(entry_, ignored);
      ++rounds_;
    }
  }

  const std::filesystem::path entry_;
  const std::vector<std::string> contents_;
  const std::filesystem::path foreign_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace tesmora::testing
