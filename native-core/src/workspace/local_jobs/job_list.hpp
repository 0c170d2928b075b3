// The workspace's list of local-model jobs: JSON job objects in the order of
// their start, at most 100, kept in memory only (a restart empties it).
//
// A job object: {"created_at", "id", "kind" ("index", "nlp", "download"),
// "space_id", "status" ("running", then "done" or "failed" exactly once),
// "progress" (a text for the page), "result" (when done), "error" (the
// failure's message, when failed)}.
//
// Any thread may call it. One plain lock guards the list; it is held only to
// append, look up, copy or change one object, never across other work.
// cancel() waits, without the lock, for the job's end to be recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/single_permit.hpp"

namespace tesmora::workspace {

class LocalJobs {
 public:
  static constexpr std::size_t kMaxJobs = 100;

  LocalJobs();
  ~LocalJobs();
  LocalJobs(const LocalJobs&) = delete;
  LocalJobs& operator=(const LocalJobs&) = delete;

  // Set when the user asks a running job to stop; its work looks at it.
  using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

  // Appends a copy of `job`; when the list already holds 100 jobs the oldest
  // goes first. Only one job runs at a time, so the one removed has ended.
  // Answers the job's cancel flag.
  CancelFlag add(nlohmann::json job);

  // Copies of the jobs whose "space_id" is `space_id`, oldest first.
  nlohmann::json list(std::string_view space_id) const;

  // Sets "progress" of job `id` when it is still listed.
  void set_progress(std::string_view id, std::string_view text);

  // Ends job `id`, when it is still listed and running, as "done" with the
  // progress "Completato" and `result`. `permit`, the local-engine permit
  // the job held, is given back under the same lock right after, so whoever
  // takes it next finds the job ended, and whoever waits in cancel() finds
  // it given back.
  void finish_done(std::string_view id, nlohmann::json result,
                   std::optional<SinglePermit::Held> permit = std::nullopt);

  // Ends job `id`, when it is still listed and running, as "failed" with
  // `message` as its "error"; `permit` as for finish_done().
  void finish_failed(std::string_view id, std::string_view message,
                     std::optional<SinglePermit::Held> permit = std::nullopt);

  // Asks the download `id` of `space_id` to stop and waits up to `wait` for
  // its end to be recorded; answers a copy of the job as it then is (an
  // ended job is answered as it is, nothing asked). Error: `invalid_job`
  // "Download non trovato." when the space has no download of that id.
  [[nodiscard]] Result<nlohmann::json> cancel(std::string_view space_id, std::string_view id,
                                              std::chrono::milliseconds wait);

 private:
  struct State;  // the lock and the list, in job_list.cpp
  const std::unique_ptr<State> state_;
};

}  // namespace tesmora::workspace
