// Finished transfers kept only as far as they stop a second import or
// export. A finished transfer (imported, saved_locally) matters after a while
// only through its fingerprint: a run never makes a second import of a file
// whose import fingerprint any import transfer holds, nor a second export of
// a document format a transfer of the same workflow holds. So the store
// keeps the newest kFullFinishedTransfers finished transfers whole (the page
// shows them) and folds every older one into a group of its workflow,
// direction and status that holds just the fingerprints; sync.json then
// grows by 64 bytes per finished transfer instead of the whole record.
//
// JSON form of a group (an element of sync.json's "finished" list):
//   {"workflow_id":"...","direction":"import","status":"imported",
//    "fingerprints":"<64 hex><64 hex>..."}
// the four members in this order, all text; "fingerprints" the lower-case
// hexadecimal fingerprints one after another (a multiple of 64 digits), so
// a long list reads and copies as one text.
//
// Pure functions over the records; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {

struct Transfer;

inline constexpr std::size_t kFullFinishedTransfers = 1000;
inline constexpr std::size_t kFingerprintDigits = 64;

struct FinishedTransfers {
  std::string workflow_id;
  std::string direction;
  std::string status;
  std::string fingerprints;  // kFingerprintDigits lower-case hex digits each
};

// Reads one group: an object of exactly the four text members (keys in any
// order), "fingerprints" a multiple of 64 lower-case hexadecimal digits.
[[nodiscard]] json::ReadResult<FinishedTransfers> read_finished_transfers(nlohmann::json&& value);

// Appends the group as one compact object, members in the order above.
void write_finished_transfers_json(const FinishedTransfers& group, std::string& out);

// Folds the finished transfers (imported, saved_locally; direction import or
// export; a fingerprint of 64 lower-case hex digits) beyond the newest
// `keep_whole` of them (later in the list counts as newer) into `groups`,
// removing them from `transfers`; the order of those kept is unchanged.
// The ids of the folded transfers are appended to `folded_ids` when given.
// True when any was folded.
bool fold_old_finished_transfers(std::vector<Transfer>& transfers, std::vector<FinishedTransfers>& groups,
                                 std::size_t keep_whole = kFullFinishedTransfers,
                                 std::vector<std::string>* folded_ids = nullptr);

// Every fingerprint the groups hold for `direction`, limited to
// `workflow_id` unless it is empty. The views point into `groups`.
std::unordered_set<std::string_view> folded_fingerprints(const std::vector<FinishedTransfers>& groups,
                                                         std::string_view direction,
                                                         std::string_view workflow_id = {});

}  // namespace tesmora::tavrimeno
