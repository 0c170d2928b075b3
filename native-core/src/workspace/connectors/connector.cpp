#include "workspace/connectors/connector.hpp"

#include "workspace/builtin_connectors.hpp"

namespace tesmora::workspace {

std::string_view Connector::id() const { return entry_.id; }

void Connector::set_reserved_folders(std::vector<std::filesystem::path> folders) {
  std::lock_guard lock(mu_);
  reserved_folders_ = std::move(folders);
}

std::vector<std::filesystem::path> Connector::reserved_folders() const {
  std::lock_guard lock(mu_);
  return reserved_folders_;
}

bool has_saved_setup(const Connector& connector) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(
      connector.data_dir() / std::string(connector.entry().setup_folder), ec);
  return !ec && std::filesystem::is_directory(status);
}

}  // namespace tesmora::workspace
