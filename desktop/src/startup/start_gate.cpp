#include "startup/start_gate.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::desktop {

StartGate::StartGate(Route route) : route_(std::move(route)) {}
StartGate::~StartGate() = default;

void StartGate::admit(shell::Invocation&& call, nlohmann::json&& args) {
  if (!open_) {
    held_.emplace_back(std::move(call), std::move(args));
    return;
  }
  route_(std::move(call), std::move(args));
}

void StartGate::open() {
  if (open_) return;
  open_ = true;
  // Routing runs no page call re-entrantly (calls come from the main loop),
  // so the list stays as it is while it is walked.
  for (auto& [call, args] : std::exchange(held_, {})) route_(std::move(call), std::move(args));
}

}  // namespace tesmora::desktop
