// The spaces of a workspace: listed in creation order, created with a fresh
// id, never renamed or removed. A space travels as the JSON object
// {"id": …, "name": …}. Any thread may call these; each takes the store lock.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// Every space in creation order, as an array of {id, name}.
// Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<nlohmann::json> list_spaces(WorkspaceStore& store);

// Succeeds when a space has exactly the id `space_id` (byte for byte).
// Errors: `invalid_space`, and those of list_spaces.
[[nodiscard]] Result<void> require_space(WorkspaceStore& store, std::string_view space_id);

// Creates a space named `name` without its surrounding white space, which
// must leave 1 to 80 characters (Unicode scalar values), and answers the new
// {id, name}. Errors: `invalid_input` (the name; nothing looked up),
// `random_unavailable`, `store_locked`, `storage_error`.
[[nodiscard]] Result<nlohmann::json> create_space(WorkspaceStore& store, std::string_view name);

}  // namespace tesmora::workspace
