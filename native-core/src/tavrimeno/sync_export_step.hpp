// The export step of the transfer pass: one attempt of an export transfer
// (one service document in one format saved below the workflow's export
// folder with its receipt). The pass calls it for every due transfer whose
// direction is not "import", after setting the transfer to "transferring".
#pragma once

#include <cstddef>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {

// Moves the transfer at `position` of the store's list. On success the
// stored transfer is saved_locally and the store is saved; otherwise one
// error, which the pass records on the transfer.
[[nodiscard]] ConnectResult<void> export_documents(SyncStore& store, TavrimenoConnection& connection,
                                                   const Workflow& workflow, std::size_t position);

}  // namespace tesmora::tavrimeno
