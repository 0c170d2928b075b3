// How a connector handle runs its program: one short command-line step that
// prints a JSON answer, or the long-running background instance. There is
// one implementation per platform (connector_steps.hpp holds this one's);
// tests may give a handle their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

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
};

}  // namespace tesmora::workspace
