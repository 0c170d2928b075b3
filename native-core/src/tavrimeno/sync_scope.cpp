/*
 * Narrows the sync state to one company and accounting year, and checks that a workflow id belongs
 * to that pair. Both functions share in_scope, so what the filter shows and what the check accepts
 * cannot drift apart.
 */
#include "tavrimeno/sync_scope.hpp"

#include <algorithm>

#include "tavrimeno/sync_errors.hpp"

namespace tesmora::tavrimeno {

namespace {

// A template because workflows and transfers both carry these two fields; both must match.
template <class Record>
bool in_scope(const Record& record, std::string_view company_id, std::uint32_t accounting_year) {
  return record.company_id == company_id && record.accounting_year == accounting_year;
}

}  // namespace

SyncState filter_sync_state_to_scope(const SyncState& state, std::string_view company_id,
                                     std::uint32_t accounting_year) {
  // Only workflows and transfers are copied, in their stored order; other members keep their
  // defaults.
  SyncState scoped;
  for (const auto& workflow : state.workflows) {
    if (in_scope(workflow, company_id, accounting_year)) scoped.workflows.push_back(workflow);
  }
  for (const auto& transfer : state.transfers) {
    if (in_scope(transfer, company_id, accounting_year)) scoped.transfers.push_back(transfer);
  }
  return scoped;
}

Result<void> check_workflow_in_scope(const std::vector<Workflow>& workflows, std::string_view workflow_id,
                                     std::string_view company_id, std::uint32_t accounting_year) {
  const bool found = std::any_of(workflows.begin(), workflows.end(), [&](const Workflow& workflow) {
    return workflow.id == workflow_id && in_scope(workflow, company_id, accounting_year);
  });
  // An unknown id and one from another scope get the same error.
  if (!found) return fail(to_error(errors::sync_out_of_scope()));
  return {};
}

}  // namespace tesmora::tavrimeno
