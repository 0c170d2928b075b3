// A registered connector as the workspace sees it: a shared handle with an id,
// and the requests the dispatcher sends to it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::workspace {

struct BuiltinConnector;

// Where a connector lives on this computer.
struct ConnectorPaths {
  std::filesystem::path install_root;  // its installed program versions
  std::filesystem::path data_dir;      // its own data folder
  std::optional<std::filesystem::path> older_program_dir;  // an older program's install, if any
};

class Connector {
 public:
  Connector(const BuiltinConnector& entry, std::filesystem::path data_dir)
      : entry_(entry), paths_{{}, std::move(data_dir), std::nullopt} {}
  Connector(const BuiltinConnector& entry, ConnectorPaths paths)
      : entry_(entry), paths_(std::move(paths)) {}
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  std::string_view id() const;
  const BuiltinConnector& entry() const { return entry_; }
  const std::filesystem::path& data_dir() const { return paths_.data_dir; }
  const ConnectorPaths& paths() const { return paths_; }

  // The program's own folders, which the connector refuses as the user's
  // folders. Replaced whole; any thread.
  void set_reserved_folders(std::vector<std::filesystem::path> folders);
  std::vector<std::filesystem::path> reserved_folders() const;

 private:
  // Constant after construction.
  const BuiltinConnector& entry_;
  const ConnectorPaths paths_;

  mutable std::mutex mu_;  // guards reserved_folders_
  std::vector<std::filesystem::path> reserved_folders_;
};

// True when the connector's saved-setup folder exists as a real folder (not
// a link).
bool has_saved_setup(const Connector& connector);

// Requests under "connectors/<id>/<action>"; `data` is the request data or
// null when absent.
[[nodiscard]] Result<nlohmann::json> handle_connector_request(
    const std::shared_ptr<Connector>& connector, std::string_view action, const nlohmann::json& data,
    const std::filesystem::path& workspace_dir);

// Requests "<package>/<action>" of a built-in connector (state, act, choose).
[[nodiscard]] Result<nlohmann::json> handle_vexo_connector_request(
    const RequestData& data, std::string_view action, const std::shared_ptr<Connector>& connector);

}  // namespace tesmora::workspace
