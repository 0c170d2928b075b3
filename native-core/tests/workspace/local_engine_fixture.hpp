// A whole workspace on a temporary folder whose local model engine is a fake
// on 127.0.0.1, whose machine probe reports what the test sets, and whose
// background tasks run on threads the test can join, so a test knows when a
// local-model job has ended without watching a clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_ollama.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace_fixture.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {

// Closed until open(); waiters block until then. open() may come first.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class LocalEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspaceOptions options;
    options.hardware = [this] {
      std::lock_guard lock(mu_);
      return machine_;
    };
    options.launcher = [this](BackgroundTask task) {
      std::lock_guard lock(mu_);
      if (refuse_threads_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      tasks_.emplace_back(std::move(task));
    };
    options.pull_idle_limit = pull_idle_limit_;
    auto opened = Workspace::open(dir_.path() / "ws", std::move(options));
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    ASSERT_THAT(set_ollama_port(ws_->local_models(), static_cast<std::uint64_t>(engine_.port())), Succeeds());
  }

  void TearDown() override {
    gate_.open();
    wait_for_tasks();
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  // Joins every background task started so far.
  void wait_for_tasks() {
    std::vector<std::thread> started;
    {
      std::lock_guard lock(mu_);
      started.swap(tasks_);
    }
    for (auto& task : started) task.join();
  }

  void set_machine(double ram_gb, nlohmann::json disk_gb) {
    std::lock_guard lock(mu_);
    machine_ = {{"ram_available_gb", ram_gb}, {"disk_free_gb", std::move(disk_gb)}};
  }

  // The id of a new space named `name`.
  std::string new_space(std::string_view name) {
    auto space = dispatch("spaces", nlohmann::json{{"name", name}});
    if (!space) throw std::runtime_error("space set-up failed");
    return (*space)["id"];
  }

  // Stores note `id` of `space` last saved at `updated_at` (revision 1).
  void put_note(std::string_view id, std::string_view space, std::string_view title, std::string_view body,
                std::string_view updated_at, std::string_view label = "", std::int64_t archived = 0) {
    insert_note(ws_->store(), id, space, title, body, updated_at, label, archived);
  }

  // The jobs of `space` as the page lists them.
  nlohmann::json jobs(std::string_view space = "personal") {
    auto listed = dispatch("jobs?space=" + std::string(space));
    if (!listed) throw std::runtime_error("job list failed");
    return *listed;
  }

  // Starts a job by `path` with `data`, waits for its end and answers the
  // listed job.
  nlohmann::json run_job(std::string_view path, const nlohmann::json& data) {
    auto started = dispatch(path, data);
    if (!started) throw std::runtime_error("job start failed: " + started.error().code);
    wait_for_tasks();
    for (const auto& job : jobs(json_text(data, "space_id", "personal"))) {
      if (job["id"] == (*started)["id"]) return job;
    }
    throw std::runtime_error("job not listed");
  }

  static std::string json_text(const nlohmann::json& data, const char* name, const char* fallback) {
    return data.contains(name) ? data[name].get<std::string>() : fallback;
  }

  // The workspace's download idle limit; a fixture may shorten it in its
  // constructor.
  std::chrono::milliseconds pull_idle_limit_{60'000};
  tesmora::testing::TempDir dir_;
  tesmora::testing::FakeOllama engine_;
  Gate gate_;  // opened at the end of every test, so no fake handler stays blocked
  std::shared_ptr<Workspace> ws_;

  std::mutex mu_;  // guards the members below
  nlohmann::json machine_ = {{"ram_available_gb", 16.0}, {"disk_free_gb", 500.0}};
  std::vector<std::thread> tasks_;
  // The launcher fails as std::thread does when the system refuses a thread.
  bool refuse_threads_ = false;
};

}  // namespace tesmora::workspace::testing
