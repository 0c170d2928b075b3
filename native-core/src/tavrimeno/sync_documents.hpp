// The service's documents that a workflow's export filters select, read page
// by page:
//   GET /companies/{company_id}/invoices/documents?page=N&page_size=100
//       &from_date=...[&to_date=...][&status=...][&q=...][&direction=...]
// (form-encoded, a space as "+", optional keys only when not empty). Each
// page answers {"items":[documents...],"total":N}; documents are kept whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno {

inline constexpr std::size_t kDocumentPageSize = 100;
inline constexpr std::size_t kMaxDocumentPages = 50;
inline constexpr std::uint64_t kMaxListedDocuments = 5000;

// The query string of page `page` (from 1) for `workflow`'s filters.
std::string document_page_query(const Workflow& workflow, std::size_t page);

// Every document the workflow's export filters select, in page order; an
// empty list without a request when exports are off. Reads the next page
// while the last one held 100 or more items and "total" (a non-negative
// integer) is above the count so far. The session is not refreshed here:
// the caller's access check made it fresh. Errors: api_request_json's
// errors, invalid_response (a page without an "items" array),
// sync_selection_large ("total" above 5000, or a 51st page needed). Nothing
// collected is answered on a failure.
[[nodiscard]] ConnectResult<std::vector<json::AnyValue>> list_server_documents(TavrimenoConnection& connection,
                                                                               const Workflow& workflow);

}  // namespace tesmora::tavrimeno
