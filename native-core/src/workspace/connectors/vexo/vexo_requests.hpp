// What a Vexo's own page may ask of a built-in connector ("<package>/state",
// "<package>/act", "<package>/choose"), the health probe shared with the
// connector page, and the check that a folder the user chose lies outside
// the connector's and Tesmora's own folders.
//
// Everything here blocks the calling worker for at most one loopback
// request at a time and holds no lock across it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Connector;

// Longest texts of an action's data, in Unicode characters.
inline constexpr std::size_t kMaxMemberChars = 256;
inline constexpr std::size_t kMaxConnectChars = 1'024;
inline constexpr std::size_t kMaxClients = 2'000;
inline constexpr std::size_t kMaxChunkBytes = 44'000;
inline constexpr std::int64_t kMaxIntakeSize = 20'971'520;
inline constexpr std::int64_t kMaxIntakeIndex = 640;

// "module_capability" / "This action is outside this Vexo's permissions."
Error vexo_capability_error();
// "connector_stopped" / "The connector stopped."
Error connector_stopped_error();

// The version of the connector's verified active release once its running
// instance answered "health". Errors: load_connector_state's; otherwise
// connector_stopped_error() for anything that keeps it from answering.
[[nodiscard]] Result<std::string> check_connector_health(const std::shared_ptr<Connector>& connector);

// True when `value` is acceptable for the data member `member` of `action`.
bool valid_action_member(std::string_view action, std::string_view member, const nlohmann::json& value);

// True when `data` (an object) holds only members named in `allowed`, each
// passing valid_action_member; an empty `allowed` accepts only {}.
bool action_data_allowed(const nlohmann::json& data, std::span<const std::string_view> allowed,
                         std::string_view action);

// The connectors folder (the connector folder's parent), the program's data
// folder, the older program's folder when there is one, then the reserved
// folders.
std::vector<std::filesystem::path> connector_own_folders(const Connector& connector);

// True when `chosen` is a real folder (not itself a symbolic link) whose
// canonical path lies outside every folder of `forbidden` that resolves,
// compared component by component (a listed folder itself is refused).
bool folder_choice_allowed(const std::filesystem::path& chosen, const std::vector<std::filesystem::path>& forbidden);

// handle_vexo_connector_request (connector.hpp) answers "<package>/state"
// without data and "<package>/act" with data; "choose" is
// "chooser_unavailable"; anything else vexo_capability_error().

// The connector page's "place": hands the program file or folder the user
// chose to the running connector and answers the connector's reply.
// `further_forbidden` are folders a chosen folder must stay out of besides
// the connector's own (the workspace's data folder).
[[nodiscard]] Result<nlohmann::json> place_connector_choice(
    const std::shared_ptr<Connector>& connector, const nlohmann::json& data,
    const std::vector<std::filesystem::path>& further_forbidden);

}  // namespace tesmora::workspace
