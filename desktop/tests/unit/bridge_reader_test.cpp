#include "shell/bridge_reader.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmora::shell {
namespace {

struct Delivered {
  std::optional<nlohmann::json> call;
  std::thread::id thread;
};

// Iterates the default main context until `count` results have come.
void run_main_loop_until(const std::vector<Delivered>& delivered, std::size_t count) {
  while (delivered.size() < count) g_main_context_iteration(nullptr, TRUE);
}

std::string call_text(int id, std::string_view padding = {}) {
  return nlohmann::json{{"id", id}, {"command", "workspace_request"}, {"args", {{"data", padding}}}}.dump();
}

TEST(BridgeReader, HandsBackEveryKindOfMessageInTheOrderItCame) {
  // A chunk-sized call first, then messages that are not calls and a small
  // call, with the shell's own parser.
  struct Case {
    std::optional<std::string> text;
    std::optional<int> id;  // none: handed back as not a call
  };
  const std::vector<Case> cases = {
      {call_text(1, std::string(350'000, 'A')), 1},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},  // the page sent no string
      {R"({"id":4})", std::nullopt},
      {call_text(5), 5},
      {std::string(10'000, '[') + std::string(10'000, ']'), std::nullopt},
      {call_text(7), 7},
  };
  std::vector<Delivered> delivered;
  BridgeReader reader;
  for (const auto& item : cases) {
    reader.read(item.text, [&delivered](std::optional<nlohmann::json> call) {
      delivered.push_back({std::move(call), std::this_thread::get_id()});
    });
  }
  run_main_loop_until(delivered, cases.size());
  ASSERT_EQ(delivered.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivered[i].thread, std::this_thread::get_id());
    ASSERT_EQ(delivered[i].call.has_value(), cases[i].id.has_value());
    if (cases[i].id) {
      EXPECT_EQ((*delivered[i].call)["id"], *cases[i].id);
    }
  }
}

// The first call's read is held until every call has been handed in, and
// then a while longer for any other read to finish first: a reader that let
// later calls be read beside a slow one would hand them back before it.
TEST(BridgeReader, ASlowReadHoldsBackTheCallsAfterIt) {
  constexpr int kCalls = 8;
  std::mutex mu;  // guards the three below
  std::condition_variable changed;
  bool all_handed_in = false;
  int reads_done = 0;
  std::vector<std::thread::id> read_threads;

  BridgeReader reader([&](std::string_view text) -> std::optional<nlohmann::json> {
    auto call = nlohmann::json::parse(text);
    std::unique_lock lock(mu);
    read_threads.push_back(std::this_thread::get_id());
    if (call["id"] == 0) {
      // Bounded only so that a faulty reader fails instead of hanging.
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return all_handed_in; });
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return reads_done > 0; });
    }
    ++reads_done;
    changed.notify_all();
    return call;
  });
  std::vector<Delivered> delivered;
  for (int id = 0; id < kCalls; ++id) {
    reader.read(call_text(id), [&delivered](std::optional<nlohmann::json> call) {
      delivered.push_back({std::move(call), std::this_thread::get_id()});
    });
  }
  {
    std::lock_guard lock(mu);
    all_handed_in = true;
    // read() never waits for a read: nothing has been read yet.
    EXPECT_EQ(reads_done, 0);
  }
  changed.notify_all();
  run_main_loop_until(delivered, kCalls);

  for (int id = 0; id < kCalls; ++id) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(delivered[id].call.has_value());
    EXPECT_EQ((*delivered[id].call)["id"], id);
    EXPECT_EQ(delivered[id].thread, std::this_thread::get_id());
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(read_threads.size(), static_cast<std::size_t>(kCalls));
  for (const auto& thread : read_threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tesmora::shell
