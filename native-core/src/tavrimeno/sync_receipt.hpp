// The bounds of the receipts kept in sync.json. A receipt is the service's
// latest reply for an upload, kept whole, so one large or deeply nested
// reply could make sync.json unreadable (nesting) or let it grow without end
// (size). Two rules keep it readable and small:
//   - a reply over kMaxReceiptBytes of compact JSON, or nesting deeper than
//     kMaxReceiptDepth, is kept in a bounded form instead:
//       {"note": kReceiptTrimmedNote, "run_id": <run id or null>,
//        "status": <the reply's "status" text or null>}
//   - of each workflow's finished transfers (imported, saved_locally) only
//     the newest kKeptReceiptsPerWorkflow keep their receipts; older ones
//     drop them;
//   - whatever the status, only the most recently updated receipts are kept
//     whole, at most kMaxWholeReceipts of them and kMaxWholeReceiptBytes of
//     compact JSON together; every older one keeps its bounded form, so
//     transfers waiting for the server or the user cannot fill sync.json
//     with their replies.
// Pure functions over the records; any thread may call them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"
#include "tavrimeno/sync_transfer.hpp"

namespace tesmora::tavrimeno {

inline constexpr std::size_t kMaxReceiptBytes = 262'144;  // 256 KiB of compact JSON
inline constexpr std::size_t kKeptReceiptsPerWorkflow = 50;
inline constexpr std::size_t kMaxWholeReceipts = 200;
inline constexpr std::size_t kMaxWholeReceiptBytes = 4'194'304;  // 4 MiB of compact JSON together
inline constexpr std::string_view kReceiptTrimmedNote = "The service's full reply was too large to keep.";

// True when `receipt` nests deeper than kMaxReceiptDepth or its compact text
// is longer than kMaxReceiptBytes.
bool receipt_over_bounds(const json::AnyValue& receipt);

// `reply` itself when it is within the bounds, else its bounded form with
// `run_id` (see the file comment).
json::AnyValue bounded_receipt(nlohmann::json reply, const std::optional<std::string>& run_id);

// Replaces every receipt over the bounds by its bounded form (with the
// transfer's server_run_id). True when any receipt changed.
bool bound_receipts(std::vector<Transfer>& transfers);

// Drops the receipts of the finished transfers of each workflow beyond the
// newest kKeptReceiptsPerWorkflow (later in the list counts as newer). True
// when any receipt was dropped.
bool prune_old_receipts(std::vector<Transfer>& transfers);

// Keeps whole only the receipts of the most recently updated transfers
// (updated_at, then later in the list, first), whatever their status, while
// they number at most `max_count` and their compact JSON adds up to at most
// `max_bytes`; every other receipt takes its bounded form (with the
// transfer's server_run_id). Receipts already in that form are left alone
// and not counted. True when any receipt changed.
bool trim_receipts_beyond_budget(std::vector<Transfer>& transfers, std::size_t max_count = kMaxWholeReceipts,
                                 std::size_t max_bytes = kMaxWholeReceiptBytes);

}  // namespace tesmora::tavrimeno
