// Windows hidden from outside, as minimising does (with no window manager,
// unmapping the X window): the page of a hidden window sends no requests
// while it stays hidden, and reads its state again once it shows. What the
// pages send is counted in each page's document, where every bridge call
// passes as a request event, by a listener the test adds.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program_run.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"
#include "x_windows.hpp"

namespace tesmora::testing {
namespace {

// Longer than two intervals of the room window's fastest read in sight (3 s)
// and one of the personal workspace's (5 s).
constexpr auto kHiddenFor = std::chrono::seconds(7);

// A window of its own, opened from the main page by `command`.
struct HiddenCase {
  std::string name;
  std::string command;
  nlohmann::json args;
  std::string title;                    // of the X window
  std::vector<std::string> reads;       // what the page reads on a timer while shown
};

const std::vector<HiddenCase> kCases = {
    {"POHODA room", "workspace_request", {{"path", "pohoda/window/open"}, {"data", nlohmann::json::object()}},
     "Pohoda \u2014 Tesmora", {"room/state?space=tavrimeno-sync", "tavrimeno/state"}},
    {"personal workspace", "workspace_open_window", {{"space", nullptr}}, "Your spaces \u2014 Tesmora",
     {"state?space=personal"}},
};

// Notes in the page every bridge request (its path, or its command) and every
// change of the document's visibility, in order. Added once per document.
const char* const kRecorder = R"JS(
  const done = arguments[arguments.length - 1];
  if (!window.__seen) {
    window.__seen = [];
    document.addEventListener('visibilitychange', () => window.__seen.push({ visibility: document.visibilityState }));
    document.addEventListener('tesmora-shell:request', (event) => {
      let read = '';
      try {
        const request = JSON.parse(event.detail);
        read = (request.args && request.args.path) || request.command;
      } catch (_) {}
      window.__seen.push({ read });
    });
  }
  done(true);
)JS";

class HiddenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<WebDriver>(std::map<std::string, std::string>{
        {"XDG_DATA_HOME", (folders_ / "data").string()},
        {"XDG_CONFIG_HOME", (folders_ / "config").string()},
        {"HOME", (folders_ / "home").string()},
        {"TESMORA_WORKSPACE_DATA", (folders_ / "ws").string()}});
    driver_->start_session(required_env("TESMORA_E2E_BINARY"),
                           {"--e2e-frontend=" + required_env("TESMORA_E2E_FRONTEND")});
    driver_->post("/timeouts", {{"script", 30000}, {"pageLoad", 15000}});
  }

  void switch_to(const std::string& handle) { ASSERT_TRUE(driver_->post("/window", {{"handle", handle}}).ok()); }
  // What the recorder saw in the current window; empty when it cannot answer.
  nlohmann::json seen() {
    try {
      const auto answer = driver_->run("arguments[0](window.__seen || [])");
      return answer.is_array() ? answer : nlohmann::json::array();
    } catch (const std::exception&) {
      return nlohmann::json::array();
    }
  }
  std::string visibility() {
    const auto answer = driver_->run("arguments[0](document.visibilityState)");
    return answer.is_string() ? answer.get<std::string>() : "";
  }

  TempDir folders_;
  std::unique_ptr<WebDriver> driver_;
};

// The reads in `seen` after its last change to `visibility`; none when it
// never changed to it.
std::vector<std::string> reads_since(const nlohmann::json& seen, const std::string& visibility) {
  std::vector<std::string> reads;
  bool counting = false;
  for (const auto& entry : seen) {
    if (entry.contains("visibility")) {
      counting = entry["visibility"] == visibility;
      if (counting) reads.clear();
    } else if (counting) {
      reads.push_back(entry["read"].get<std::string>());
    }
  }
  return reads;
}

bool reads_all(const std::vector<std::string>& reads, const std::vector<std::string>& wanted) {
  for (const auto& path : wanted) {
    if (std::find(reads.begin(), reads.end(), path) == reads.end()) return false;
  }
  return true;
}

TEST_F(HiddenWindow, MakesNoReadsWhileHiddenAndReadsWhenShownAgain) {
  const std::string main_handle = driver_->get("/window").value.get<std::string>();
  std::vector<std::string> opened;       // the cases' window handles
  std::vector<unsigned long> x_windows;  // and their X windows
  for (const auto& way : kCases) {
    SCOPED_TRACE(way.name);
    switch_to(main_handle);
    const auto before = driver_->window_handles();
    ASSERT_TRUE(no_x_window_titled(way.title)) << "a window of an earlier program stays";
    const auto answer = invoke(*driver_, way.command, way.args);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const std::string added = driver_->new_window_handle(before);
    ASSERT_FALSE(added.empty()) << "no window opened";
    switch_to(added);
    ASSERT_TRUE(eventually([&] {
      try {
        return driver_->run(kRecorder) == true;
      } catch (const std::exception&) {  // the page is still loading
        return false;
      }
    }));
    std::optional<XWindowFacts> window;
    ASSERT_TRUE(eventually([&] { return (window = viewable_x_window(way.title)).has_value(); }));
    opened.push_back(added);
    x_windows.push_back(window->id);
  }
  // Every timer of the pages runs: each read has been sent again since the
  // recorder came.
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    switch_to(opened[i]);
    EXPECT_TRUE(eventually([&] {
      std::vector<std::string> reads;
      for (const auto& entry : seen()) {
        if (entry.contains("read")) reads.push_back(entry["read"].get<std::string>());
      }
      return reads_all(reads, kCases[i].reads);
    }));
  }

  for (unsigned long id : x_windows) hide_x_window(id);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    switch_to(opened[i]);
    // A loaded machine may take long to tell the page; the entry's own
    // time-out still bounds the wait.
    ASSERT_TRUE(eventually([&] { return visibility() == "hidden"; }, std::chrono::seconds(90)));
  }
  std::this_thread::sleep_for(kHiddenFor);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    switch_to(opened[i]);
    EXPECT_THAT(reads_since(seen(), "hidden"), ::testing::IsEmpty());
  }

  for (unsigned long id : x_windows) show_x_window(id);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    switch_to(opened[i]);
    EXPECT_TRUE(eventually([&] { return reads_all(reads_since(seen(), "visible"), kCases[i].reads); }))
        << seen().dump();
  }
}

}  // namespace
}  // namespace tesmora::testing
