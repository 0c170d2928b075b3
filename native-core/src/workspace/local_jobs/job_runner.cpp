#include "workspace/local_jobs/job_runner.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "platform/random.hpp"
#include "workspace/local_jobs/engine_jobs.hpp"
#include "workspace/local_jobs/job_list.hpp"
#include "workspace/local_jobs/local_job_errors.hpp"
#include "workspace/ollama/model_pull.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

std::string_view job_kind(std::string_view kind) {
  if (kind == "generate") return "nlp";
  if (kind == "pull") return "download";
  return "index";
}

// How long "jobs/cancel" waits for the download to end: the download looks at
// its cancel flag about once a second.
constexpr std::chrono::seconds kCancelWait{10};

// The job's work, on its own thread; answers its result or its error.
Result<nlohmann::json> run_job(Workspace& workspace, std::string_view kind, std::string_view space_id,
                               const nlohmann::json& params, const JobProgress& on_progress,
                               const LocalJobs::CancelFlag& cancelled) {
  if (kind == "pull") {
    const PullControl control{cancelled.get(), workspace.pull_idle_limit()};
    return pull_model(workspace.local_models(), params, workspace.hardware_probe(), on_progress, control);
  }
  if (kind == "index") {
    return run_index_job(workspace.store(), workspace.local_models(), workspace.hardware_probe(), space_id,
                         json_str(params, "model"), on_progress);
  }
  return run_generate_job(workspace.local_models(), workspace.hardware_probe(), params);
}

}  // namespace

Result<nlohmann::json> start_local_ai_job(const std::shared_ptr<Workspace>& workspace, std::string_view kind,
                                          std::string_view space_id, const nlohmann::json& params) {
  if (auto found = require_space(workspace->store(), space_id); !found) return fail(std::move(found.error()));
  auto permit = workspace->engine_permit().try_take();
  if (!permit) return fail(engine_busy_for_job());
  auto id = random_id();
  if (!id) return fail(std::move(id.error()));  // the permit goes back as it ends

  nlohmann::json job = {
      {"id", *id},
      {"space_id", space_id},
      {"kind", job_kind(kind)},
      {"status", "running"},
      {"progress", "In esecuzione sul laptop"},
      {"created_at", now_rfc3339()},
  };
  auto cancelled = workspace->jobs().add(job);
  auto launched = workspace->try_launch([workspace, kind = std::string(kind), space = std::string(space_id), params,
                     id = std::move(*id), permit = std::move(*permit), cancelled = std::move(cancelled)]() mutable {
    auto& jobs = workspace->jobs();
    auto outcome = run_job(*workspace, kind, space, params,
                           [&jobs, &id](std::string_view text) { jobs.set_progress(id, text); }, cancelled);
    // The permit goes back with the end, under the job list's lock: whoever
    // takes the permit next finds this job ended.
    if (outcome) {
      jobs.finish_done(id, std::move(*outcome), std::move(permit));
    } else {
      jobs.finish_failed(id, outcome.error().message, std::move(permit));
    }
  });
  if (!launched) {
    // The task and its permit were dropped unrun: the job ends failed.
    workspace->jobs().finish_failed(job["id"].get<std::string>(), launched.error().message);
    return fail(std::move(launched.error()));
  }
  return job;
}

Result<nlohmann::json> cancel_local_ai_job(Workspace& workspace, std::string_view space_id,
                                           const nlohmann::json& data) {
  return workspace.jobs().cancel(space_id, json_str(data, "id"), kCancelWait);
}

nlohmann::json list_local_ai_jobs(Workspace& workspace, std::string_view space_id) {
  return workspace.jobs().list(space_id);
}

}  // namespace tesmora::workspace
