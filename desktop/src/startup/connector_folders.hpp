// The folders of the three built-in connectors, the list of the program's
// own folders handed to every connector handle, and the making of the
// handles at start-up and in the connector shutdown mode. Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
struct BuiltinConnector;
}

namespace tesmora::desktop {

// The built-in connectors in table order: POHODA, folder sync, DAZE-RA Dudu.
std::vector<const workspace::BuiltinConnector*> builtin_connector_table();

// With `local_app_data`: <it>/Tesmora/connectors, <it>/Tesmora/<data folder
// name> and, for POHODA only, <it>/Programs/Tesmora/Pohoda. Without:
// <base>/connectors and <base>/connector-data/<id>, no older program.
workspace::ConnectorPaths connector_folders(const workspace::BuiltinConnector& entry,
                                            const std::filesystem::path& base,
                                            const std::optional<std::filesystem::path>& local_app_data);

// In order: the application data folder; the parent of the install root;
// the program folder when known; the data folders of the three connectors
// computed on the application data folder.
std::vector<std::filesystem::path> reserved_folders(
    const std::filesystem::path& app_data, const std::optional<std::filesystem::path>& local_app_data,
    const std::optional<std::filesystem::path>& program_folder);

// One handle per built-in connector, in table order, each running its
// program through this platform's launcher, with `policy` applied when
// given. An entry whose handle cannot be made (a linked or uncreatable
// folder) is left out; a policy that does not apply is dropped and the
// handle kept without a listing.
std::vector<std::shared_ptr<workspace::Connector>> build_connector_handles(
    const std::filesystem::path& base, const std::optional<std::string>& policy,
    const std::optional<std::filesystem::path>& local_app_data);

}  // namespace tesmora::desktop
