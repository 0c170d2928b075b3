#include "workspace/connectors/connector.hpp"


#include "workspace/builtin_connectors.hpp"

namespace tesmora::workspace {

std::string_view Connector::id() const { return entry_.id; }

bool has_saved_setup(const Connector& connector) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(
      connector.data_dir() / std::string(connector.entry().setup_folder), ec);
  return !ec && std::filesystem::is_directory(status);
}

}  // namespace tesmora::workspace
