// Local-model jobs: work the local engine does for a space (indexing its
// notes, a text about a note, a model download) started by a request that
// answers at once with the new job object, then run on a thread of its own
// while the page polls the job list for its progress and end.
//
// A workspace runs one job at a time: the job holds the workspace's
// local-engine permit from its start until its end is recorded, and a start
// while the permit is held is refused, never queued. The job's thread keeps
// the workspace alive until it ends; nothing waits for it. A download can be
// cancelled (cancel_local_ai_job) and gives up after a minute without a sign
// of life from the engine (WorkspaceOptions::pull_idle_limit).
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Starts a job of `kind`: "pull" downloads a model (job kind "download"),
// "index" indexes the space's notes ("index"), anything else produces a text
// ("nlp"). `params` is the starting request's data; members absent read as
// empty texts. In this order: the space must exist; the local-engine permit
// must be free (taken without waiting); the job id is drawn; the job object
// {"created_at", "id", "kind", "progress": "In esecuzione sul laptop",
// "space_id", "status": "running"} joins the job list and the job's task is
// launched. Answers the job object. Errors: `invalid_space`, `busy`
// "Un’operazione locale è già in corso.", `random_unavailable`,
// `store_locked`, `storage_error`; on these no job is listed or started.
// `thread_unavailable` when the system refuses the job's thread: the job is
// then listed as failed with that message and the permit is free again.
[[nodiscard]] Result<nlohmann::json> start_local_ai_job(const std::shared_ptr<Workspace>& workspace,
                                                        std::string_view kind, std::string_view space_id,
                                                        const nlohmann::json& params);

// "jobs/cancel": asks the running download whose id is data "id" (a text) in
// `space_id` to stop, and answers the job once its end is recorded and the
// local-engine permit is free again: "failed" with the error "Download
// annullato.". A job that has already ended is answered as it is. The wait
// is bounded (10 s); should the download not have stopped by then, the job
// is answered still running. Error: `invalid_job` "Download non trovato."
// when the space has no download of that id.
[[nodiscard]] Result<nlohmann::json> cancel_local_ai_job(Workspace& workspace, std::string_view space_id,
                                                         const nlohmann::json& data);

// Copies of the jobs of `space_id`, oldest first.
nlohmann::json list_local_ai_jobs(Workspace& workspace, std::string_view space_id);

}  // namespace tesmora::workspace
