// A workspace with relay settings for the fake relay (its CA, a short
// request time-out and pause), background tasks the test starts and joins
// itself, and the fake phone (fake_phone.js under node).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_relay.hpp"
#include "fakes/memory_credential_store.hpp"
#include "support/matchers.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/workspace.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {

inline std::string source_file(const std::string& relative) {
  return tesmora::testing::read_file(tesmora::testing::source_path(relative));
}

// Every entry below `folder`, sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs one operation of the fake phone.
inline nlohmann::json phone(const nlohmann::json& input) {
  static const std::string script = source_file("native-core/tests/fakes/fake_phone.js");
  return tesmora::testing::run_node_json(script, input);
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ws_ = open_workspace(dir_ / "ws"); }

  void TearDown() override {
    ws_.reset();
    join_tasks();
  }

  std::shared_ptr<Workspace> open_workspace(const std::filesystem::path& folder) {
    WorkspaceOptions options;
    options.credentials = credentials_;
    options.launcher = [this](BackgroundTask task) {
      std::lock_guard lock(mu_);
      if (run_tasks_) {
        threads_.emplace_back(std::move(task));
      } else {
        queued_.push_back(std::move(task));
      }
    };
    // Between the fake's 1 s and 3 s stalls with room to spare on a busy
    // machine: a 1 s stall is answered, a 3 s one is not.
    options.relay = RelaySettings{.extra_ca_file = tesmora::testing::FakeRelay::ca_file(),
                                  .request_timeout = std::chrono::milliseconds(2500),
                                  .pause = std::chrono::milliseconds(20)};
    auto opened = Workspace::open(folder, std::move(options));
    if (!opened) throw std::runtime_error("workspace failed: " + opened.error().code);
    return *opened;
  }

  // Tasks launched from now on run at once on threads of their own.
  void run_tasks() {
    std::lock_guard lock(mu_);
    run_tasks_ = true;
    for (auto& task : queued_) threads_.emplace_back(std::move(task));
    queued_.clear();
  }
  std::size_t queued_tasks() {
    std::lock_guard lock(mu_);
    return queued_.size();
  }
  void join_tasks() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
      queued_.clear();
    }
    for (auto& thread : threads) thread.join();
  }

  nlohmann::json configure(std::string_view owner = std::string(64, 'a')) {
    auto answer = configure_checked(relay_.url(), owner);
    if (!answer) throw std::runtime_error("configure failed: " + answer.error().code);
    return *answer;
  }
  Result<nlohmann::json> configure_checked(std::string url, std::string_view owner = std::string(64, 'a')) {
    return configure_relay_channel(ws_, nlohmann::json{{"owner_token", owner}, {"url", std::move(url)}});
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<tesmora::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tesmora::testing::MemoryCredentialStore>();
  tesmora::testing::FakeRelay relay_;
  std::shared_ptr<Workspace> ws_;

 private:
  std::mutex mu_;
  bool run_tasks_ = false;
  std::vector<BackgroundTask> queued_;
  std::vector<std::thread> threads_;
};

}  // namespace tesmora::workspace::testing

