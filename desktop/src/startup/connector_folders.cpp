/*
 * Works out where each built-in connector's programs and data live and builds the connector
 * handles on those folders. The reserved list and the handles both walk the same table and take
 * their paths from connector_folders, so they agree only when both get the same base folder and
 * the same local application data folder.
 */
#include "startup/connector_folders.hpp"

#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::desktop {
namespace {

// The name of a connector's data folder beside the install root.
std::string_view data_folder_name(const workspace::BuiltinConnector& entry) {
  // Entries are told apart by address, so `entry` must be the table's own object: a copy would
  // fall through to the last name, as would a newly added connector, which would then share that
  // data folder.
  if (&entry == &workspace::kPohodaConnector) return "Pohoda";
  if (&entry == &workspace::kFolderSyncConnector) return "FolderSync";
  return "SapiSync";
}

}  // namespace

std::vector<const workspace::BuiltinConnector*> builtin_connector_table() {
  return {&workspace::kPohodaConnector, &workspace::kFolderSyncConnector,
          &workspace::kDazeRaDuduConnector};
}

workspace::ConnectorPaths connector_folders(const workspace::BuiltinConnector& entry,
                                            const std::filesystem::path& base,
                                            const std::optional<std::filesystem::path>& local_app_data) {
  if (local_app_data) {
    const auto root = *local_app_data / "Tesmora";
    std::optional<std::filesystem::path> older;
    if (entry.retires_ostrel) older = *local_app_data / "Programs" / "Tesmora" / "Pohoda";
    return {root / "connectors", root / data_folder_name(entry), std::move(older)};
  }
  return {base / "connectors", base / "connector-data" / entry.id, std::nullopt};
}

std::vector<std::filesystem::path> reserved_folders(
    const std::filesystem::path& app_data, const std::optional<std::filesystem::path>& local_app_data,
    const std::optional<std::filesystem::path>& program_folder) {
  std::vector<std::filesystem::path> folders{app_data};
  // The install root does not depend on the entry, so one connector stands for all. With local
  // data in L its parent is L/Tesmora; without, it is `app_data` again, and the list keeps the
  // duplicate.
  const auto install_root = connector_folders(workspace::kPohodaConnector, app_data, local_app_data).install_root;
  if (install_root.has_parent_path()) folders.push_back(install_root.parent_path());
  if (program_folder) folders.push_back(*program_folder);
  for (const auto* entry : builtin_connector_table()) {
    folders.push_back(connector_folders(*entry, app_data, local_app_data).data_dir);
  }
  return folders;
}

std::vector<std::shared_ptr<workspace::Connector>> build_connector_handles(
    const std::filesystem::path& base, const std::optional<std::string>& policy,
    const std::optional<std::filesystem::path>& local_app_data) {
  std::vector<std::shared_ptr<workspace::Connector>> handles;
  for (const auto* entry : builtin_connector_table()) {
    auto handle = workspace::create_connector(*entry, connector_folders(*entry, base, local_app_data),
                                              workspace::make_process_launcher(*entry));
    // Skipping makes the result shorter than the table, so a handle's position does not identify
    // its connector.
    if (!handle) continue;
    if (policy) (void)(*handle)->apply_policy(*policy);
    handles.push_back(std::move(*handle));
  }
  return handles;
}

}  // namespace tesmora::desktop
