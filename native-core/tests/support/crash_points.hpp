// Crashes of Tesmora at chosen points, for tests that run an operation in a
// forked child and look at what the SIGKILL of that child left behind: the
// child itself, a launcher that kills its own process after a chosen step or
// start, and a kill at a chosen change of a folder's entries.
//
// The kills end the whole process with SIGKILL, as a crash would; nothing
// after the chosen point runs. Meant for a forked child only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/connectors/connector_launcher.hpp"

namespace tesmora::testing {

// Runs `body` in a forked child, which leaves with _exit (no test state is
// torn down there): status 0 when `body` returned, 2 when it threw. Returns
// the child's wait status.
int run_in_child(const std::function<void()>& body);

// Runs the real program through `real` and kills this process with SIGKILL
// right after a step for which `kill_after_step` answers true, or right
// after a background start that succeeded when `kill_after_start` is set.
// Either rule may be empty.
class KillingLauncher : public workspace::ConnectorLauncher {
 public:
  using StepRule = std::function<bool(const std::filesystem::path& version_folder,
                                      const std::vector<std::string>& arguments, const Result<nlohmann::json>& answer)>;
  KillingLauncher(std::shared_ptr<workspace::ConnectorLauncher> real, StepRule kill_after_step,
                  bool kill_after_start = false);

  bool supported() const override;
  Result<nlohmann::json> run_step(const std::filesystem::path& version_folder,
                                  const std::filesystem::path& data_folder, const std::vector<std::string>& arguments,
                                  std::chrono::seconds timeout) override;
  Result<void> start_background(const std::filesystem::path& version_folder,
                                const std::filesystem::path& data_folder) override;
  workspace::ConnectorProcessesEnded end_processes(const std::filesystem::path& connector_folder,
                                                   std::chrono::milliseconds grace,
                                                   std::chrono::milliseconds settle) override;

 private:
  std::shared_ptr<workspace::ConnectorLauncher> real_;
  StepRule kill_after_step_;
  bool kill_after_start_;
};

// From now on this process kills itself with SIGKILL as soon as an entry of
// `folder` whose name starts with `prefix` and ends with `suffix` sees one
// of the inotify `events` (IN_MODIFY, IN_MOVED_TO, ...), after letting the
// first `skip` such events pass. The kernel signals the calling thread from
// within the system call that caused the event, so that thread runs nothing
// after that call. Call it once, on the thread that makes the change; throws
// std::runtime_error when the watch cannot be set up.
void kill_at_folder_event(const std::filesystem::path& folder, std::uint32_t events, std::string_view prefix,
                          std::string_view suffix, unsigned skip = 0);

}  // namespace tesmora::testing
