// Runs one view recipe in a throw-away container: the container engine's
// client "docker" starts python:3.12-alpine without network, with a
// read-only file system, an unprivileged user and limits on memory,
// processes, open files, CPU and wall-clock time; the embedded worker gets
// the run's input on standard input and answers on standard output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/views/view_output.hpp"

namespace tesmora::views {

struct ViewRunnerOptions {
  // Folders searched for "docker", PATH-style; none: the environment's PATH.
  std::optional<std::string> search_path;
  // How long the client may run before it is killed and its container
  // removed. Runs use the default; tests shorten it.
  std::chrono::milliseconds time_limit{10000};
};

// The container client's arguments for a container named `name`, in order
// (the program "docker" itself not included). The worker ends the container
// by itself two seconds after `time_limit` (rounded up to whole seconds).
std::vector<std::string> view_container_arguments(const std::string& name, std::chrono::milliseconds time_limit);

// The name every view container starts with.
inline constexpr std::string_view kViewContainerPrefix = "tesmora-view-";

// Removes every container whose name starts with kViewContainerPrefix,
// running or not: at start-up none of them belongs to a live run. Finds
// "docker" like the runner; does nothing without it or without a daemon.
// Blocks for the client's runs.
void remove_leftover_view_containers(const std::optional<std::string>& search_path);

// Runs `input` ({code, file: {bytes, name}, params}) in a fresh container and
// answers its validated output. Errors: `random_unavailable`,
// `runtime_unavailable` (no client, or no JSON back), `view_timeout`,
// `view_too_large`, `view_limit` (exit status 137 or 152), `python_error`
// (the worker's own error text), `invalid_view`, and `runtime_error` when a
// pipe thread cannot start. Blocks the calling thread for the whole run,
// clean-up included.
[[nodiscard]] Result<ViewOutput> run_room_view_container(const nlohmann::json& input,
                                                         const ViewRunnerOptions& options = {});

}  // namespace tesmora::views
