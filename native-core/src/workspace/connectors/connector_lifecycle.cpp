/*
 * Stops connectors and turns off their start-up entries, one at a time or a whole list at once.
 * shutdown_connector works under the operation lock and then the writer lock, and acts only on an
 * active release that verifies and whose version folder exists. shutdown_connectors gives each
 * connector its own thread and drops the individual results.
 */
#include "workspace/connectors/connector_lifecycle.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::workspace {

Result<void> shutdown_connector(const std::shared_ptr<Connector>& connector, WriterLockWait wait) {
  std::lock_guard operation(connector->operation_lock());
  auto writer = lock_connector_writer(*connector, wait.attempts, wait.pause);
  if (!writer) return fail(writer.error());
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());
  const auto manifest = verified_release(*connector, state->active);
  // Having no release to stop counts as success, not as an error.
  if (!manifest || !connector->launcher()->supported()) return {};
  std::error_code ec;
  const auto version_folder = connector->path(manifest->version);
  if (!std::filesystem::is_directory(std::filesystem::status(version_folder, ec)) || ec) return {};
  (void)stop_connector(connector, manifest->version, connector->drain_rounds());
  // Runs whatever the stop returned, so a program that would not stop still loses its start-up
  // entry. Only a failure of this step is reported.
  auto off = run_connector_step(connector, manifest->version, {"--startup-entry", "off"},
                                kStartupEntryTimeoutSeconds);
  if (!off) return fail(off.error());
  return {};
}

void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>& connectors, WriterLockWait wait) {
  // A jthread joins when destroyed, so the function returns only after every shutdown has ended.
  std::vector<std::jthread> threads;
  threads.reserve(connectors.size());
  for (const auto& connector : connectors) {
    // Without a thread to spare, that connector is stopped here, after the
    // ones already started.
    try {
      // Captured by value: the thread holds its own share of the handle.
      threads.emplace_back([connector, wait] { (void)shutdown_connector(connector, wait); });
    } catch (const std::system_error&) {
      (void)shutdown_connector(connector, wait);
    }
  }
}

}  // namespace tesmora::workspace
