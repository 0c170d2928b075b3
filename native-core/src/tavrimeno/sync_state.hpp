// SyncState: the whole document sync state of one signed-in account, its
// workflows and its transfers; the document sync.json holds and the answer of
// every sync action that shows or changes the state.
//
// Text form: {"workflows":[...],"transfers":[...]}, compact, the two keys
// always written in this order; the empty state is
// {"workflows":[],"transfers":[]}. Both lists keep their order. A state
// that holds folded finished transfers (sync_finished.hpp) adds
// ,"finished":[...] after the transfers; readers that know no such key skip
// it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/strict_reader.hpp"
#include "tavrimeno/sync_finished.hpp"
#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno {

struct SyncState {
  std::vector<Workflow> workflows;
  std::vector<Transfer> transfers;
  // Old finished transfers, folded to their fingerprints.
  std::vector<FinishedTransfers> finished;
};

// Reads the text of sync.json in one pass, each element turned into its
// record as soon as it is parsed:
//   - an object whose "workflows" and "transfers" are both present and
//     arrays, and "finished", when present, an array of groups read by
//     read_finished_transfers (other keys skipped, whatever their value), or
//     an array of exactly two arrays (workflows, then transfers);
//   - every element read by read_workflow / read_transfer; one bad element
//     fails the whole document;
//   - strict text: a repeated key, anything but white space after the
//     document, or nesting deeper than kSyncJsonMaxDepth (counted from the
//     top, the state object being level 1) fails.
[[nodiscard]] json::ReadResult<SyncState> read_sync_state(std::string_view text);
// The same read of a text held in a string: with json::kInPlaceSpareBytes of
// spare capacity (as platform::read_file_prefix leaves after a whole file)
// it is read where it lies instead of being copied once more.
[[nodiscard]] json::ReadResult<SyncState> read_sync_state(const std::string& text);

// The compact text form. Never fails.
std::string sync_state_to_json(const SyncState& state);

// The state as the page sees it, a JSON value {"workflows": [...],
// "transfers": [...]}; the folded finished transfers are not part of it.
nlohmann::json sync_state_to_value(const SyncState& state);

// A deep copy (records are plain values).
inline SyncState clone_sync_state(const SyncState& state) { return state; }

}  // namespace tesmora::tavrimeno
