// Cutting an account's sync state down to one company and accounting year,
// which is all a room bound to that company and year may see or touch.
// Texts compare byte for byte, years as whole numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tavrimeno/sync_state.hpp"

namespace tesmora::tavrimeno {

// Only the workflows and the transfers whose company_id and
// accounting_year are both the given ones, in their stored order.
SyncState filter_sync_state_to_scope(const SyncState& state, std::string_view company_id,
                                     std::uint32_t accounting_year);

// Succeeds when `workflows` holds a workflow with `workflow_id` of this
// company and year. Error (workspace `Error`): sync_scope "Choose a workflow
// for this Room's company and year.".
[[nodiscard]] Result<void> check_workflow_in_scope(const std::vector<Workflow>& workflows,
                                                   std::string_view workflow_id, std::string_view company_id,
                                                   std::uint32_t accounting_year);

}  // namespace tesmora::tavrimeno
