#include "tavrimeno/sync_receipt.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/members.hpp"

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

std::size_t compact_size(const json::AnyValue& value) {
  if (const std::string* text = value.compact_text()) return text->size();
  return json::to_compact_json(value.get()).size();
}

bool is_finished(const Transfer& transfer) {
  return transfer.status == ts::kImported || transfer.status == ts::kSavedLocally;
}

nlohmann::json trimmed_form(const nlohmann::json& reply, const std::optional<std::string>& run_id) {
  nlohmann::json out = nlohmann::json::object();
  out["note"] = kReceiptTrimmedNote;
  out["run_id"] = run_id ? nlohmann::json(*run_id) : nlohmann::json(nullptr);
  const nlohmann::json* status = find_json_member(reply, "status");
  out["status"] = status != nullptr && status->is_string() ? *status : nlohmann::json(nullptr);
  return out;
}

// True when `receipt` is already the bounded form trimmed_form() makes. A
// receipt still held as the text it was read from is looked at as a tree
// only when that text is short enough to be the bounded form: building the
// tree of every whole reply would make each opening of the store parse
// them all again.
bool is_trimmed_form(const json::AnyValue& receipt) {
  constexpr std::size_t kShortFormBytes = 512;
  if (const std::string* text = receipt.compact_text(); text != nullptr && text->size() > kShortFormBytes) {
    return false;
  }
  const nlohmann::json& value = receipt.get();
  if (!value.is_object() || value.size() != 3) return false;
  const nlohmann::json* note = find_json_member(value, "note");
  return note != nullptr && note->is_string() && note->get_ref<const std::string&>() == kReceiptTrimmedNote &&
         value.contains("run_id") && value.contains("status");
}

}  // namespace

bool receipt_over_bounds(const json::AnyValue& receipt) {
  // Depth first: a value nested too deep is never written out to measure it.
  return receipt.deeper_than(kMaxReceiptDepth) || compact_size(receipt) > kMaxReceiptBytes;
}

json::AnyValue bounded_receipt(nlohmann::json reply, const std::optional<std::string>& run_id) {
  json::AnyValue value(std::move(reply));
  if (!receipt_over_bounds(value)) return value;
  // Only the top level is looked at, so a reply of any depth is safe here.
  return json::AnyValue(trimmed_form(value.get(), run_id));
}

bool bound_receipts(std::vector<Transfer>& transfers) {
  bool any = false;
  for (Transfer& transfer : transfers) {
    if (!transfer.receipt || !receipt_over_bounds(*transfer.receipt)) continue;
    transfer.receipt = json::AnyValue(trimmed_form(transfer.receipt->get(), transfer.server_run_id));
    any = true;
  }
  return any;
}

bool prune_old_receipts(std::vector<Transfer>& transfers) {
  std::map<std::string_view, std::size_t> kept;
  bool any = false;
  // Newest first: the walk from the end keeps the first ones it meets.
  for (std::size_t i = transfers.size(); i-- > 0;) {
    Transfer& transfer = transfers[i];
    if (!transfer.receipt || !is_finished(transfer)) continue;
    if (++kept[transfer.workflow_id] <= kKeptReceiptsPerWorkflow) continue;
    transfer.receipt.reset();
    any = true;
  }
  return any;
}

bool trim_receipts_beyond_budget(std::vector<Transfer>& transfers, std::size_t max_count, std::size_t max_bytes) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (transfers[i].receipt && !is_trimmed_form(*transfers[i].receipt)) order.push_back(i);
  }
  if (order.empty()) return false;
  // Most recently updated first; of equal times the later in the list.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (transfers[a].updated_at != transfers[b].updated_at) return transfers[a].updated_at > transfers[b].updated_at;
    return a > b;
  });
  std::size_t count = 0;
  std::size_t bytes = 0;
  bool any = false;
  for (const std::size_t i : order) {
    Transfer& transfer = transfers[i];
    // Past the count, a receipt is shortened without measuring it.
    if (count < max_count) {
      const std::size_t size = compact_size(*transfer.receipt);
      if (size <= max_bytes - bytes) {
        ++count;
        bytes += size;
        continue;
      }
    }
    // Once one is over the budget, every older one is too: a smaller older
    // reply never takes the place of a newer one.
    count = max_count;
    transfer.receipt = json::AnyValue(trimmed_form(transfer.receipt->get(), transfer.server_run_id));
    any = true;
  }
  return any;
}

}  // namespace tesmora::tavrimeno
