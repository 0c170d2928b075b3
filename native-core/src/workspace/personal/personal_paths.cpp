// The personal workspace's exact paths: spaces, notes, share receipts, the
// local model engine and its jobs, semantic search and the local
// statistics. The dispatcher has matched the path with the presence of data
// (short_paths.cpp), so each path here has one form.
#include <string>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/local_jobs/job_runner.hpp"
#include "workspace/ml/requests.hpp"
#include "workspace/notes/note_requests.hpp"
#include "workspace/notes/share_receipts.hpp"
#include "workspace/ollama/engine_status.hpp"
#include "workspace/ollama/ollama_errors.hpp"
#include "workspace/ollama/semantic_search.hpp"
#include "workspace/personal/personal_handlers.hpp"
#include "workspace/personal/personal_state.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

std::string_view query_value(const NormalisedRequest& request, const std::string& name) {
  const auto found = request.query.find(name);
  return found == request.query.end() ? std::string_view() : std::string_view(found->second);
}

// Holds the engine permit for the whole search, so a search and a
// local-model job never overlap; refuses at once while it is held.
Result<nlohmann::json> semantic_search(Workspace& workspace, const NormalisedRequest& request) {
  auto permit = workspace.engine_permit().try_take();
  if (!permit) return fail(engine_busy_for_search());
  return ollama_search_notes(workspace.store(), workspace.local_models(), workspace.hardware_probe(),
                             request.space, json_str(request.data, "model"), json_str(request.data, "query"));
}

}  // namespace

Result<nlohmann::json> handle_personal_request(const std::shared_ptr<Workspace>& workspace,
                                               const NormalisedRequest& request) {
  const std::string_view path = request.path;
  const bool has_data = !request.no_data;
  auto& store = workspace->store();

  if (path == "state") return personal_state(workspace, request.space);
  if (path == "notes") {
    if (has_data) return handle_notes_save(store, request.data);
    return handle_notes_list(store, request.space, query_value(request, "q"), query_value(request, "archived"));
  }
  if (path == "spaces") return handle_spaces_create(store, request.data);
  if (path == "receipts") return save_share_receipt(store, request.data);
  if (path == "ollama") {
    return handle_ollama_path(workspace->local_models(), has_data ? &request.data : nullptr,
                              workspace->engine_permit().is_free());
  }
  if (path == "jobs") return list_local_ai_jobs(*workspace, request.space);
  if (path == "jobs/cancel") return cancel_local_ai_job(*workspace, request.space, request.data);
  if (path == "generate" || path == "pull" || path == "index") {
    return start_local_ai_job(workspace, path, request.space, request.data);
  }
  if (path == "semantic") return semantic_search(*workspace, request);
  if (path == "analyse") return ml::analyse_request(request.data);
  if (path == "classify") return ml::classify_request(store, request.space, request.data);
  if (path == "predict") return ml::predict_request(store, request.space, request.data);
  if (path == "train-classifier") return ml::train_classifier_request(store, request.space, request.data);
  if (path == "regression") return ml::regression_request(store, request.space, request.data);
  return fail(invalid_action());
}

}  // namespace tesmora::workspace
