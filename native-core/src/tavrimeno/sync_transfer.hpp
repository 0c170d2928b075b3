// Transfer: the durable record of one unit of sync work and its latest known
// outcome: one local file uploaded for import ("import"), one service
// document saved in one export format ("export"), or a failed automatic run
// of a workflow ("workflow"). Elements of the sync state's transfers list.
//
// JSON form: the 21 members below in this order (declaration order, the
// order of the text writer and the positional order of the array form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {

// The status texts the sync engine uses. The record keeps any text: an
// unknown status is carried and written back unchanged.
namespace transfer_status {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kTransferring = "transferring";
inline constexpr std::string_view kWaitingForServer = "waiting_for_server";
inline constexpr std::string_view kRetry = "retry";
inline constexpr std::string_view kOutcomeUnknown = "outcome_unknown";
inline constexpr std::string_view kNeedsAttention = "needs_attention";
inline constexpr std::string_view kImported = "imported";
inline constexpr std::string_view kSavedLocally = "saved_locally";
}  // namespace transfer_status

// Every member but server_run_id, document_id and receipt is required when
// read. Times are whole Unix seconds.
struct Transfer {
  std::string id;
  std::string workflow_id;
  std::string company_id;
  std::string company_name;
  std::uint32_t accounting_year = 0;
  std::string direction;     // "import", "export" or "workflow"
  std::string name;
  std::string format;
  std::string fingerprint;
  std::string status;        // a transfer_status text, or any other text as read
  std::string detail;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  // Attempts started for this transfer. The sync engine raises it whenever
  // an attempt starts, for exports as well as uploads, and never lowers it.
  std::uint32_t attempts = 0;
  std::uint64_t next_retry_at = 0;  // 0: due at once
  std::optional<std::string> server_run_id;
  std::optional<std::string> document_id;
  std::string destination;
  std::vector<std::string> saved_paths;
  std::optional<json::AnyValue> receipt;  // null reads as absent
  std::uint32_t configuration_revision = 0;
};

// Arrays and objects a receipt may nest so that sync.json stays readable:
// the state object, the transfers list and the transfer object stand above
// it, and the whole text may nest kSyncJsonMaxDepth levels.
inline constexpr std::size_t kMaxReceiptDepth = 124;

// True when the transfer's receipt nests deeper than kMaxReceiptDepth, so
// the transfer cannot be written into a sync.json that reads back.
bool receipt_too_deep(const Transfer& transfer);

// Reads one transfer from a parsed value (an element of sync.json's
// transfers):
//   - an object: keys in any order; unknown keys skipped (and so dropped at
//     the next write); every member required except server_run_id,
//     document_id and receipt (null or missing: absent); null refused
//     elsewhere, also inside saved_paths; integers without sign, fraction or
//     exponent within their width;
//   - an array of exactly 21 values in member order.
[[nodiscard]] json::ReadResult<Transfer> read_transfer(const nlohmann::json& value);
// The same read of a value the caller drops: its strings and receipt are
// moved into the record instead of copied.
[[nodiscard]] json::ReadResult<Transfer> read_transfer(nlohmann::json&& value);

// read_transfer straight from an element of a streamed sync.json, for the
// plain case (an object of known keys, each once, the required ones among
// them, every value of its member's kind): the transfer read_transfer would
// give.
// Nothing for any other element, which the caller reads with read_transfer.
[[nodiscard]] std::optional<Transfer> read_streamed_transfer(const json::StreamedElement& element);

// Appends the transfer as one compact object with all 21 members in order,
// absent optionals as null, the receipt with its object keys in ascending
// byte order. A receipt nested deeper than kMaxReceiptDepth is written as
// null: kept, it would make the whole sync.json unreadable. Never fails.
void write_transfer_json(const Transfer& transfer, std::string& out);

// The transfer as a JSON object value with the same 21 members (absent
// optionals null; the receipt depth rule of write_transfer_json applies).
nlohmann::json transfer_to_value(const Transfer& transfer);

// An independent copy (records are plain values; the receipt is copied deep).
inline Transfer clone_transfer(const Transfer& transfer) { return transfer; }

}  // namespace tesmora::tavrimeno
