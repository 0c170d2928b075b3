// What the program start asks of the Vexo provider store: applying the
// shipped provider-publishers.json to the main workspace's store, and
// starting a workspace's background work (update checks, connector health)
// once. Errors are returned as values.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Applies the text of provider-publishers.json to `workspace`: a store
// policy (schema 2) sets the store's registry and catalogue and, on the
// store's first set-up, may install the Tavrimeno Vexo; any other text is
// read as a publisher policy (schema 1) for the built-in Tavrimeno module.
// Blocks until done, including a wait of up to 900 x 50 ms for
// provider-store/writer.lock. Errors: `publisher_policy` ("Publisher policy
// is too large.", "This desktop does not support that provider
// contract."), `provider_store` ("The store policy is too large.", "This
// store policy is not supported.", the lock's and the catalogue rules'),
// `invalid_data` for a document its reader refuses, and the errors of the
// module actions, the room count and the state file. What was saved before
// an error stays; a store policy saves at most once.
[[nodiscard]] Result<void> bootstrap_provider_store(Workspace& workspace, std::string_view publishers);

// The number of saved Vexo rooms. Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<std::uint32_t> count_vexo_rooms(Workspace& workspace);

// Returns at once. The first call for a workspace (its background flag)
// starts the update loop (at once, then 600 s after each cycle: the
// installed Vexos that update automatically when the store has a registry,
// else the built-in Tavrimeno module when it has a publisher; then every
// connector's update pass) and the connector health loop (every 30 s), both
// through Workspace::launch. They hold only a weak reference between cycles
// and end once the workspace is gone; later calls do nothing.
void workspace_start_task(const std::shared_ptr<Workspace>& workspace);

}  // namespace tesmora::workspace
