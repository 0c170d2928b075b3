#include "workspace/local_jobs/job_list.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "workspace/local_jobs/local_job_errors.hpp"

namespace tesmora::workspace {

namespace {

bool running(const nlohmann::json& job) {
  const auto status = job.find("status");
  return status != job.end() && *status == "running";
}

bool text_member_is(const nlohmann::json& job, std::string_view name, std::string_view value) {
  const auto found = job.find(name);
  return found != job.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

}  // namespace

struct LocalJobs::State {
  struct Entry {
    nlohmann::json job;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  };

  // The listed job `id`, or null.
  Entry* find_locked(const std::unique_lock<std::mutex>&, std::string_view id) {
    for (auto& entry : jobs) {
      if (text_member_is(entry.job, "id", id)) return &entry;
    }
    return nullptr;
  }

  // Records the end of a running job, gives its permit back and wakes the
  // cancel() callers; does nothing to a job no longer listed or running.
  template <class Change>
  void finish(std::string_view id, std::optional<SinglePermit::Held> permit, Change change) {
    {
      std::unique_lock lock(mu);
      auto* entry = find_locked(lock, id);
      if (entry && running(entry->job)) change(entry->job);
      if (permit) permit->release();
    }
    ended.notify_all();
  }

  std::mutex mu;  // guards jobs
  std::deque<Entry> jobs;
  std::condition_variable ended;  // a job's end was recorded
};

LocalJobs::LocalJobs() : state_(std::make_unique<State>()) {}
LocalJobs::~LocalJobs() = default;

LocalJobs::CancelFlag LocalJobs::add(nlohmann::json job) {
  std::lock_guard lock(state_->mu);
  while (state_->jobs.size() >= kMaxJobs) state_->jobs.pop_front();
  state_->jobs.push_back({std::move(job)});
  return state_->jobs.back().cancel;
}

nlohmann::json LocalJobs::list(std::string_view space_id) const {
  auto answer = nlohmann::json::array();
  std::lock_guard lock(state_->mu);
  for (const auto& entry : state_->jobs) {
    if (text_member_is(entry.job, "space_id", space_id)) answer.push_back(entry.job);
  }
  return answer;
}

void LocalJobs::set_progress(std::string_view id, std::string_view text) {
  std::unique_lock lock(state_->mu);
  if (auto* entry = state_->find_locked(lock, id)) entry->job["progress"] = text;
}

void LocalJobs::finish_done(std::string_view id, nlohmann::json result, std::optional<SinglePermit::Held> permit) {
  state_->finish(id, std::move(permit), [&](nlohmann::json& job) {
    job["status"] = "done";
    job["progress"] = "Completato";
    job["result"] = std::move(result);
  });
}

void LocalJobs::finish_failed(std::string_view id, std::string_view message,
                              std::optional<SinglePermit::Held> permit) {
  state_->finish(id, std::move(permit), [&](nlohmann::json& job) {
    job["status"] = "failed";
    job["error"] = message;
  });
}

Result<nlohmann::json> LocalJobs::cancel(std::string_view space_id, std::string_view id,
                                         std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mu);
  auto* entry = state_->find_locked(lock, id);
  if (!entry || !text_member_is(entry->job, "space_id", space_id) || !text_member_is(entry->job, "kind", "download")) {
    return fail(download_not_found());
  }
  // The entry may leave the list while the lock is let go in the wait (100
  // later jobs), so the wait holds on to the flag and looks the job up anew.
  const auto cancel = entry->cancel;
  cancel->store(true, std::memory_order_release);
  const std::string wanted(id);
  state_->ended.wait_for(lock, wait, [&] {
    auto* now = state_->find_locked(lock, wanted);
    return now == nullptr || !running(now->job);
  });
  auto* now = state_->find_locked(lock, wanted);
  if (!now) return fail(download_not_found());
  return now->job;
}

}  // namespace tesmora::workspace
