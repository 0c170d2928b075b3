/*
 * Turns older finished transfers into compact groups of fingerprints, and reads, writes and
 * searches those groups. Folding appends each old transfer's fingerprint to the group with the
 * same workflow, direction and status, then closes the gaps in the transfer list. The lookup later
 * cuts the joined text back into pieces of 64 digits. Both rest on one rule: a group's text is a
 * whole number of lower-case fingerprints, which the reader checks and folding keeps by passing
 * over malformed ones.
 */
#include "tavrimeno/sync_finished.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "json/record.hpp"
#include "tavrimeno/sync_transfer.hpp"

namespace tesmora::json {

template <>
struct RecordOf<tavrimeno::FinishedTransfers> {
  using T = tavrimeno::FinishedTransfers;
  static constexpr auto schema = tesmora::json::schema<T>(
      {.description = "struct FinishedTransfers", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("workflow_id", &T::workflow_id), required("direction", &T::direction),
      required("status", &T::status), required("fingerprints", &T::fingerprints));
};

}  // namespace tesmora::json

namespace tesmora::tavrimeno {

namespace ts = transfer_status;

namespace {

// True for empty text as well, so a group without fingerprints can be read.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The fingerprint check matters most here: one value of another length would shift every later
// 64-digit piece in its group.
bool may_fold(const Transfer& transfer) {
  return (transfer.status == ts::kImported || transfer.status == ts::kSavedLocally) &&
         (transfer.direction == "import" || transfer.direction == "export") &&
         is_lower_hex64(transfer.fingerprint);
}

}  // namespace

json::ReadResult<FinishedTransfers> read_finished_transfers(nlohmann::json&& value) {
  auto group = json::take_value<FinishedTransfers>(value);
  if (!group) return group;
  if (group->fingerprints.size() % kFingerprintDigits != 0 || !is_lower_hex(group->fingerprints)) {
    return json::read_fail("field `fingerprints`: expected 64 lower-case hexadecimal digits per fingerprint");
  }
  return group;
}

void write_finished_transfers_json(const FinishedTransfers& group, std::string& out) { json::write_value(out, group); }

bool fold_old_finished_transfers(std::vector<Transfer>& transfers, std::vector<FinishedTransfers>& groups,
                                 std::size_t keep_whole, std::vector<std::string>* folded_ids) {
  // Newest first: the walk from the end keeps the first `keep_whole` it meets.
  std::vector<bool> fold(transfers.size(), false);
  std::size_t seen = 0;
  bool any = false;
  for (std::size_t i = transfers.size(); i-- > 0;) {
    if (!may_fold(transfers[i])) continue;
    // With keep_whole 2 and foldable transfers at 0, 3 and 5, the walk counts 5 and 3 and marks
    // only 0. Transfers that may not fold use up no place.
    if (++seen > keep_whole) fold[i] = any = true;
  }
  if (!any) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    Transfer& transfer = transfers[i];
    if (fold[i]) {
      auto group = std::find_if(groups.begin(), groups.end(), [&](const FinishedTransfers& g) {
        return g.workflow_id == transfer.workflow_id && g.direction == transfer.direction &&
               g.status == transfer.status;
      });
      if (group == groups.end()) {
        // insert may move the vector's storage, so the iterator it returns replaces the old one.
        group = groups.insert(groups.end(), {transfer.workflow_id, transfer.direction, transfer.status, {}});
      }
      group->fingerprints += transfer.fingerprint;
      // The id may be moved out because this entry is dropped: a later kept transfer overwrites it
      // or resize cuts it off.
      if (folded_ids != nullptr) folded_ids->push_back(std::move(transfer.id));
      continue;
    }
    // Skipped while nothing before i was folded, which avoids moving a transfer onto itself.
    if (kept != i) transfers[kept] = std::move(transfer);
    ++kept;
  }
  transfers.resize(kept);
  return true;
}

std::unordered_set<std::string_view> folded_fingerprints(const std::vector<FinishedTransfers>& groups,
                                                         std::string_view direction, std::string_view workflow_id) {
  std::unordered_set<std::string_view> out;
  for (const FinishedTransfers& group : groups) {
    if (group.direction != direction || (!workflow_id.empty() && group.workflow_id != workflow_id)) continue;
    const std::string_view all = group.fingerprints;
    // A text of 128 digits gives the pieces at 0 and 64. The bound leaves out a shorter tail, and
    // the set merges equal fingerprints.
    for (std::size_t at = 0; at + kFingerprintDigits <= all.size(); at += kFingerprintDigits) {
      out.insert(all.substr(at, kFingerprintDigits));
    }
  }
  return out;
}

}  // namespace tesmora::tavrimeno
