// Finding and running outside programs from tests (Node.js for differential
// tests against its URL implementation).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::testing {

// The first executable regular file named `program` in the folders of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Runs `script` with node, giving it the path of a file holding `input` as
// its one argument, and parses what it prints as JSON. Fails the current test
// (and returns null) when node is missing or the script fails.
nlohmann::json run_node_json(std::string_view script, const nlohmann::json& input);

}  // namespace tesmora::testing
