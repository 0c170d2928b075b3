// Stand-in until the provider store is built: there is no store to apply a
// policy to, and no update or health loop to start (the background flag is
// still set once, as the real start does).
#include "workspace/provider_store/provider_store_bootstrap.hpp"
#include "workspace/unavailable.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<void> bootstrap_provider_store(Workspace&, std::string_view) {
  return fail(feature_unavailable("The Vexo store"));
}

void workspace_start_task(const std::shared_ptr<Workspace>& workspace) {
  if (workspace) (void)workspace->mark_background_started();
}

}  // namespace tesmora::workspace
