// Receipts of shared notes: each time the user copies a note (or a part of
// it) to the clipboard or saves it to a file, one row of `share_receipts`
// records where it went, how much of it and how many words. Receipts are
// only ever added.
//
// A receipt travels as {"created_at", "destination", "id", "note_id",
// "scope", "words"}; listed receipts also carry their note's "note_title"
// and "space_id". Any thread may call these; each takes the store lock.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// Most words one receipt may count.
inline constexpr std::int64_t kMaxSharedWords = 100'000;

// Records the receipt described by `data`: `destination` "clipboard" or
// "file", `scope` "selection" or "all" (texts, exact case), `words` a JSON
// integer from 0 to 100,000, and `note_id` the text id of an existing note.
// Answers the new receipt. Errors: `invalid_input` (destination or scope,
// checked first; then words), `random_unavailable`, `invalid_note`,
// `store_locked`, `storage_error`. On error nothing is stored.
[[nodiscard]] Result<nlohmann::json> save_share_receipt(WorkspaceStore& store, const nlohmann::json& data);

// Every receipt of every space, newest first; receipts of the same time in
// reverse order of insertion. Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<nlohmann::json> list_share_receipts(WorkspaceStore& store);

}  // namespace tesmora::workspace
