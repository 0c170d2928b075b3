// A registered connector as the workspace sees it: a shared handle with an id,
// and the requests the dispatcher sends to it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::workspace {

struct BuiltinConnector;

class Connector {
 public:
  Connector(const BuiltinConnector& entry, std::filesystem::path data_dir)
      : entry_(entry), data_dir_(std::move(data_dir)) {}
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  std::string_view id() const;
  const BuiltinConnector& entry() const { return entry_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  const BuiltinConnector& entry_;
  const std::filesystem::path data_dir_;  // the connector's own data folder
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
