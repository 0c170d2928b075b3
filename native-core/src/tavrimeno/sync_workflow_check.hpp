// Checking and saving workflows. The same field rules guard saving, preview
// and runs; saving adds the checks that only matter when a definition
// changes (the importer's readiness, the other workflows' folders, the rules
// for editing), and a preview or run re-checks the client's access and that
// the saved folders still resolve to the same place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_state.hpp"
#include "tavrimeno/sync_store.hpp"

namespace tesmora::tavrimeno {

// The workflow's own fields, in this order, the first failure answered as
// sync_invalid: company_id UUID text; name not blank after trimming and at
// most 120 bytes before; query at most 200 bytes; accounting_year 2000 to
// 2200; interval_minutes 1 to 1440; at least one direction on, and each
// automatic flag only with its direction; arrival_status "pending_approval"
// or "draft"; direction "sent", "issued", "received" or ""; with exports on,
// export_formats not empty and each "xml", "pdf" or "csv"; from_date a sync
// date; to_date "" or a sync date not before from_date. No disk or service
// access.
[[nodiscard]] ConnectResult<void> validate_workflow_fields(const Workflow& workflow);

// A sync date: exactly 10 bytes splitting at "-" into three unsigned decimal
// numbers (digits, optionally after one "+"): a year 2000 to 2200, a month
// 1 to 12 and a day within that month (Gregorian leap years). Sync dates
// compare as texts.
bool is_valid_sync_date(std::string_view text);

// The absolute path of the existing folder `folder`, links and relative
// parts resolved (realpath), as UTF-8 text (bytes that are not UTF-8 become
// U+FFFD). The same folder always gives the same text, so a later check can
// compare. Errors: sync_folder_access when it cannot be resolved (missing,
// no access), sync_invalid when it is not a folder.
[[nodiscard]] ConnectResult<std::string> canonical_folder(std::string_view folder);

// True when one path equals the other or lies inside it, comparing whole
// components ("/data/Sync2" is not inside "/data/Sync").
bool folders_overlap(std::string_view a, std::string_view b);

// True when `path` equals `folder` or lies inside it, comparing whole
// components, lexically (".." is a component like any other).
bool path_within(std::string_view path, std::string_view folder);

// A stored folder (canonical text) that still resolves to itself. Errors:
// sync_folder_access (cannot be resolved), sync_invalid (not a folder, or it
// resolves elsewhere now: a link changed, a folder was moved).
[[nodiscard]] ConnectResult<void> check_stored_folder(std::string_view stored);

// Before a preview or run of a saved workflow: the company is listed and
// active for the account, imports need the accountant or admin role, the
// fields still hold, and each enabled folder still resolves to the stored
// canonical text. Errors: list_companies' errors, sync_client_access,
// forbidden, sync_invalid, sync_folder_access.
[[nodiscard]] ConnectResult<void> check_client_access(TavrimenoConnection& connection, const Workflow& workflow);

// The same check with its two kinds of answer apart: the error is a failure
// to ask at all (list_companies' errors), the value a denial about the
// workflow itself (sync_client_access, forbidden, sync_invalid,
// sync_folder_access) or nullopt when access is granted.
[[nodiscard]] ConnectResult<std::optional<ConnectError>> client_access_denial(TavrimenoConnection& connection,
                                                                               const Workflow& workflow);

// Saves `workflow` from the page into `store`: checks its fields, the
// company (listed, active; role for imports), the importer's readiness, the
// folders (canonical form stored; no overlap with any other workflow's
// enabled folders, paused ones included, nor between its own two), and for
// an edit (an id given) that the workflow exists, keeps its company and
// year and has no pending transfer. A new workflow gets a fresh id and
// revision 1, an edit the stored revision + 1; last_error is cleared,
// last_run_at set to 0 and the company name taken from the listing ("Client"
// when it has none). The workflow replaces every stored one with its id, at
// the end of the list, and the store is saved. Answers a copy of the new
// state. On any failure nothing is stored: the file and the store's state
// stay as they were.
[[nodiscard]] ConnectResult<SyncState> save_workflow(Workflow workflow, SyncStore& store,
                                                     TavrimenoConnection& connection);

}  // namespace tesmora::tavrimeno
