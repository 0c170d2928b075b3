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
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace {

class LocalJobs {
 public:
  static constexpr std::size_t kMaxJobs = 100;

  LocalJobs();
  ~LocalJobs();
  LocalJobs(const LocalJobs&) = delete;
  LocalJobs& operator=(const LocalJobs&) = delete;

  // Appends a copy of `job`; when the list already holds 100 jobs the oldest
  // goes first. Only one job runs at a time, so the one removed has ended.
  void add(nlohmann::json job);

  // Copies of the jobs whose "space_id" is `space_id`, oldest first.
  nlohmann::json list(std::string_view space_id) const;

  // Sets "progress" of job `id` when it is still listed.
  void set_progress(std::string_view id, std::string_view text);

  // Ends job `id`, when it is still listed and running, as "done" with the
  // progress "Completato" and `result`.
  void finish_done(std::string_view id, nlohmann::json result);

  // Ends job `id`, when it is still listed and running, as "failed" with
  // `message` as its "error".
  void finish_failed(std::string_view id, std::string_view message);

 private:
  struct State;  // the lock and the list, in job_list.cpp
  const std::unique_ptr<State> state_;
};

}  // namespace tesmora::workspace
