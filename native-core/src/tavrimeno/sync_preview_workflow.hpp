// The preview of one saved workflow before a manual run: the candidate files
// of its import folder and the service documents its export filters select.
// It changes nothing in the store.
#pragma once

#include <string_view>

#include "platform/local_files.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_preview.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {

// Finds the workflow (sync_invalid when not stored; a paused one is
// previewed too), checks the client's access (check_client_access), scans
// the import folder (scan_import_folder, marking files already queued) and
// lists the server documents (list_server_documents). The first failure is
// answered unchanged and nothing is kept. The caller holds the store open
// and the connection for the whole call.
[[nodiscard]] ConnectResult<Preview> preview_workflow(SyncStore& store, std::string_view workflow_id,
                                                      TavrimenoConnection& connection,
                                                      platform::LocalFiles& files = platform::system_local_files());

}  // namespace tesmora::tavrimeno
