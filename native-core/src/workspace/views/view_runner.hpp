// Runs one view recipe in a throw-away container: the container engine's
// client "docker" starts python:3.12-alpine without network, with a
// read-only file system, an unprivileged user, a seccomp profile that
// denies reaching into other processes, and limits on memory, processes,
// open files, CPU and wall-clock time; the embedded worker gets the run's
// input on standard input and answers on standard output.
#pragma once

#include <chrono>
#include <filesystem>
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
  // How long each further call of the client (removing a container, listing
  // leftovers) may take before it is killed: a daemon that does not answer
  // never holds a run past its time limit plus this.
  std::chrono::milliseconds clean_up_limit{4000};
  // The CPU time the container's processes may use (its "cpu" ulimit), past
  // which Python is killed. Runs use the default; tests shorten it.
  std::chrono::seconds cpu_limit{6};
  // The workspace's own id, carried by its containers as the label
  // "cz.tesmora.workspace"; empty: none.
  std::string workspace_label;
  // Where the container's seccomp profile is written before a run; empty: a
  // private folder of this process in the temporary folder.
  std::filesystem::path seccomp_profile;
};

// The labels of every view container: the workspace's id and the program
// instance that runs it ("<pid>-<start time>", process_start_time).
inline constexpr std::string_view kWorkspaceLabel = "cz.tesmora.workspace";
inline constexpr std::string_view kInstanceLabel = "cz.tesmora.instance";

// This process's instance label.
std::string view_instance_label();

// The container client's arguments for a container named `name`, in order
// (the program "docker" itself not included). The worker ends the container
// by itself two seconds after `time_limit` (rounded up to whole seconds);
// its processes may use `cpu_limit` of CPU time. Besides the fixed options
// the container gets the labels of
// `workspace_label` (when not empty) and of this instance, and the seccomp
// profile at `seccomp_profile`.
std::vector<std::string> view_container_arguments(const std::string& name, std::chrono::milliseconds time_limit,
                                                  std::chrono::seconds cpu_limit, const std::string& workspace_label,
                                                  const std::filesystem::path& seccomp_profile);

// The name every view container starts with.
inline constexpr std::string_view kViewContainerPrefix = "tesmora-view-";

// Removes the containers of the workspace `options.workspace_label` (named
// with kViewContainerPrefix, running or not) whose instance label names no
// live process: those of a program that was killed. Containers of other
// workspaces, of a live instance (another program on the same workspace,
// this one included) and without the labels are left alone. Does nothing
// without a workspace label, a "docker" or a daemon; each client call is
// bounded by options.clean_up_limit. Blocks for the client's runs.
void remove_leftover_view_containers(const ViewRunnerOptions& options);

// Runs `input` ({code, file: {bytes, name}, params}) in a fresh container and
// answers its validated output. While it runs, a watcher process ("/bin/sh")
// removes the container should this process die (it outlives us for that
// alone and is killed when the run ends). Errors: `random_unavailable`,
// `runtime_unavailable` (no client, no JSON back, or a time-out after which
// the daemon left the removal unanswered too), `view_timeout`,
// `view_too_large`, `view_limit` (exit status 137 or 152), `python_error`
// (the worker's own error text), `invalid_view`, and `runtime_error` when a
// pipe thread cannot start or the seccomp profile cannot be written. Blocks
// the calling thread for the whole run, clean-up included: at most
// `time_limit` plus `clean_up_limit` and a little.
[[nodiscard]] Result<ViewOutput> run_room_view_container(const nlohmann::json& input,
                                                         const ViewRunnerOptions& options = {});

}  // namespace tesmora::views
