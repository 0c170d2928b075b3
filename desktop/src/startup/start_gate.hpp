// Holds the pages' calls that arrive while the program is still starting
// (the main window shows, the workspace is being opened off the main thread)
// and lets them through once the start is done, in the order they came. No
// call is answered, refused or lost before then: a page simply waits for its
// first answers while the program starts.
//
// Threads: main thread only (the bridge hands calls over there).
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/shell.hpp"

namespace tesmora::desktop {

class StartGate {
 public:
  using Route = std::function<void(shell::Invocation&&, nlohmann::json&&)>;

  // `route` takes every call once the gate is open.
  explicit StartGate(Route route);
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  // Routes the call at once when the gate is open; holds it otherwise.
  void admit(shell::Invocation&& call, nlohmann::json&& args);
  // Opens the gate: routes the held calls in the order they came, then every
  // later call at once. Later opens do nothing.
  void open();
  bool is_open() const { return open_; }

 private:
  Route route_;
  bool open_ = false;
  std::vector<std::pair<shell::Invocation, nlohmann::json>> held_;
};

}  // namespace tesmora::desktop
