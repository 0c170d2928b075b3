// The real file system behind the LocalFiles interface, for test doubles
// that change what one of its calls answers and pass the rest through.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_files.hpp"

namespace tesmora::testing {

class PassThroughFiles : public platform::LocalFiles {
 public:
  std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) override {
    return real().list_folder(folder);
  }
  std::optional<std::vector<std::string>> list_folder_first(const std::filesystem::path& folder,
                                                            std::size_t max_entries) override {
    return real().list_folder_first(folder, max_entries);
  }
  std::optional<platform::EntryStatus> status_no_follow(const std::filesystem::path& path) override {
    return real().status_no_follow(path);
  }
  std::optional<platform::ReadFile> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) override {
    return real().read_regular_file(path, max_bytes);
  }

 protected:
  static platform::LocalFiles& real() { return platform::system_local_files(); }
};

}  // namespace tesmora::testing
