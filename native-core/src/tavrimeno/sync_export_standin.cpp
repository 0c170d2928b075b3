// Stand-in until exports are built: every export attempt fails with
// request_failed, which the pass records as needs_attention on the transfer,
// so an export is never reported as saved.
#include "tavrimeno/sync_export_step.hpp"

namespace tesmora::tavrimeno {

ConnectResult<void> export_documents(SyncStore&, TavrimenoConnection&, const Workflow&, std::size_t) {
  return std::unexpected(errors::request_failed());
}

}  // namespace tesmora::tavrimeno
