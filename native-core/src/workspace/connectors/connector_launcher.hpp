// How a connector handle runs its program: one short command-line step that
// prints a JSON answer, or the long-running background instance. There is
// one implementation per platform (connector_steps.hpp holds this one's);
// tests may give a handle their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

struct ConnectorProcessesEnded {
  std::size_t found = 0;
  std::size_t killed = 0;
  std::size_t remaining = 0;  // still running when the end gave up
};

class ConnectorLauncher {
 public:
  virtual ~ConnectorLauncher() = default;

  // True when connector programs can run on this computer.
  virtual bool supported() const = 0;

  // Runs the program of `version_folder` once with `arguments` after its
  // usual command line and returns its JSON answer. Blocks for the whole
  // step, at most about `timeout`.
  [[nodiscard]] virtual Result<nlohmann::json> run_step(const std::filesystem::path& version_folder,
                                                        const std::filesystem::path& data_folder,
                                                        const std::vector<std::string>& arguments,
                                                        std::chrono::seconds timeout) = 0;

  // Starts the program of `version_folder` as a detached background process
  // and returns without waiting for it.
  [[nodiscard]] virtual Result<void> start_background(const std::filesystem::path& version_folder,
                                                      const std::filesystem::path& data_folder) = 0;

  // Ends whatever still runs of the connector whose folder is
  // `connector_folder` (the parent of its version folders): its background
  // instance, the steps and everything they started. Gives what is already
  // ending up to `settle` to go by itself, then asks the rest to end and
  // waits up to `grace`, then kills. Returns how many processes were still
  // there after `settle`, how many had to be killed and how many could not
  // be ended (normally none).
  virtual ConnectorProcessesEnded end_processes(const std::filesystem::path& connector_folder,
                                                std::chrono::milliseconds grace,
                                                std::chrono::milliseconds settle) = 0;

  // As end_processes, but only for the background instances and what they
  // started: a step that runs meanwhile (a status poll's "--session") is
  // left to finish. A launcher that cannot tell steps and instances apart
  // ends everything.
  virtual ConnectorProcessesEnded end_instances(const std::filesystem::path& connector_folder,
                                                std::chrono::milliseconds grace,
                                                std::chrono::milliseconds settle) {
    return end_processes(connector_folder, grace, settle);
  }
};

}  // namespace tesmora::workspace
