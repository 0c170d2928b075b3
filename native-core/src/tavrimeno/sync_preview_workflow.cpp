/*
 * Builds a preview from four steps, each needing the ones before it to succeed, so their order
 * decides which error the caller sees. The folder scan comes before the document listing, so a
 * folder that cannot be scanned ends the call without asking the service for its documents.
 */
#include "tavrimeno/sync_preview_workflow.hpp"

#include <chrono>

#include "tavrimeno/sync_documents.hpp"
#include "tavrimeno/sync_local_files.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

ConnectResult<Preview> preview_workflow(SyncStore& store, std::string_view workflow_id,
                                        TavrimenoConnection& connection, platform::LocalFiles& files) {
  auto workflow = find_workflow(store, workflow_id);
  if (!workflow) return std::unexpected(workflow.error());
  if (auto access = check_client_access(connection, *workflow); !access) return std::unexpected(access.error());
  auto local = scan_import_folder(files, *workflow, store.state, std::chrono::system_clock::now());
  if (!local) return std::unexpected(local.error());
  auto documents = list_server_documents(connection, *workflow);
  if (!documents) return std::unexpected(documents.error());
  return Preview{std::move(*local), std::move(*documents)};
}

}  // namespace tesmora::tavrimeno
