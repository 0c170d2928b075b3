// What the program start asks of the Vexo provider store: applying the
// publishers' policy to the workspace's store, and starting a workspace's
// background work (update checks, connector health) once.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Applies the publisher policy text of provider-publishers.json to the
// store of `workspace`, under provider-store/writer.lock. Blocks until done.
[[nodiscard]] Result<void> bootstrap_provider_store(Workspace& workspace, std::string_view publishers);

// Returns at once. The first call for a workspace (its background flag)
// starts the 600-second update loop and the 30-second connector health loop,
// which hold only a weak reference and end once the workspace is gone; later
// calls do nothing.
void workspace_start_task(const std::shared_ptr<Workspace>& workspace);

}  // namespace tesmora::workspace
