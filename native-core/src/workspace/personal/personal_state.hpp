// The personal workspace's "state": everything the personal screens show for
// one space, loaded with one request.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// The state of `space` ("all": every space) as {catalog, counts, hardware,
// indexes, jobs, models, notes, receipts, spaces, warnings}:
//   notes    the unarchived notes of the space (of every space for "all"),
//            newest first;
//   counts   per space id the number of its unarchived notes, and "all" the
//            number of every unarchived note;
//   spaces, receipts (every space), hardware, catalog; and models, indexes
//            and jobs of the model space: `space`, or "personal" for "all";
//   models   the model space's models with their summaries as payloads
//            (list_model_summaries: a classifier without its counts and
//            vocabulary);
//   warnings sentences about the workspace for the user (empty as a rule):
//            the store's note_files_warning() when it is set.
// First asks the relay to start when it is configured (its outcome is
// ignored). Errors: `invalid_space` (unless "all"), `store_locked`,
// `storage_error`, `invalid_data` (a stored model).
[[nodiscard]] Result<nlohmann::json> personal_state(const std::shared_ptr<Workspace>& workspace,
                                                    std::string_view space);

}  // namespace tesmora::workspace
