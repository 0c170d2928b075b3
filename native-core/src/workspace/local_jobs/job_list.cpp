#include "workspace/local_jobs/job_list.hpp"

#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tesmora::workspace {

struct LocalJobs::State {
  // The listed job `id`, or null.
  nlohmann::json* find_locked(const std::lock_guard<std::mutex>&, std::string_view id) {
    for (auto& job : jobs) {
      const auto found = job.find("id");
      if (found != job.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &job;
    }
    return nullptr;
  }

  std::mutex mu;  // guards jobs
  std::deque<nlohmann::json> jobs;
};

namespace {

bool running(const nlohmann::json& job) {
  const auto status = job.find("status");
  return status != job.end() && *status == "running";
}

}  // namespace

LocalJobs::LocalJobs() : state_(std::make_unique<State>()) {}
LocalJobs::~LocalJobs() = default;

void LocalJobs::add(nlohmann::json job) {
  std::lock_guard lock(state_->mu);
  while (state_->jobs.size() >= kMaxJobs) state_->jobs.pop_front();
  state_->jobs.push_back(std::move(job));
}

nlohmann::json LocalJobs::list(std::string_view space_id) const {
  auto answer = nlohmann::json::array();
  std::lock_guard lock(state_->mu);
  for (const auto& job : state_->jobs) {
    const auto space = job.find("space_id");
    if (space != job.end() && space->is_string() && space->get_ref<const std::string&>() == space_id) {
      answer.push_back(job);
    }
  }
  return answer;
}

void LocalJobs::set_progress(std::string_view id, std::string_view text) {
  std::lock_guard lock(state_->mu);
  if (auto* job = state_->find_locked(lock, id)) (*job)["progress"] = text;
}

void LocalJobs::finish_done(std::string_view id, nlohmann::json result) {
  std::lock_guard lock(state_->mu);
  auto* job = state_->find_locked(lock, id);
  if (!job || !running(*job)) return;
  (*job)["status"] = "done";
  (*job)["progress"] = "Completato";
  (*job)["result"] = std::move(result);
}

void LocalJobs::finish_failed(std::string_view id, std::string_view message) {
  std::lock_guard lock(state_->mu);
  auto* job = state_->find_locked(lock, id);
  if (!job || !running(*job)) return;
  (*job)["status"] = "failed";
  (*job)["error"] = message;
}

}  // namespace tesmora::workspace
