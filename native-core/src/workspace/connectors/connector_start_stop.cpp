/*
 * Starts, stops and ends a connector's processes by combining launcher calls, connector steps and
 * loopback requests. A start counts only once the instance answers "health" with the expected
 * version; a stop drains, asks to quit, then reads the session until none is reported. Ending
 * processes through the launcher is separate, for callers whose orderly stop was not enough. These
 * functions take no lock themselves; install and remove call them under the operation and writer
 * locks.
 */
#include "workspace/connectors/connector_start_stop.hpp"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_messages.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/installed_files.hpp"
#include "workspace/connectors/package_errors.hpp"

namespace tesmora::workspace {
namespace {

bool answers_version(const Result<nlohmann::json>& health, const std::string& version) {
  if (!health || !health->is_object()) return false;
  const auto found = health->find("version");
  return found != health->end() && found->is_string() && found->get_ref<const std::string&>() == version;
}

bool safe_to_stop(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto safe = answer.find("safe_to_stop");
  return safe != answer.end() && safe->is_boolean() && safe->get<bool>();
}

// The library reads a list of pairs that begin with strings as an object, so this gives
// {"data":{"enabled":true}}.
nlohmann::json drain_body(bool enabled) { return {{"data", {{"enabled", enabled}}}}; }

}  // namespace

// Files are verified before any step runs from the folder, and old instances are ended before the
// new launch. A failure undoes nothing here: the startup entry may stay on and a process may be
// running, which install clears up after an error.
Result<void> start_connector(const std::shared_ptr<Connector>& connector, std::string_view version,
                             const ConnectorManifest& manifest) {
  const auto folder = connector->path(std::string(version));
  try {
    if (auto checked = verify_installed_files(folder, manifest); !checked) return fail(checked.error());
  } catch (...) {
    return fail(connector_changed_error());
  }
  if (auto checked = run_connector_step(connector, version, {"--self-check"}, kSelfCheckStepSeconds); !checked) {
    return fail(checked.error());
  }
  if (auto entry = run_connector_step(connector, version, {"--startup-entry", "on"}, kStartupEntryStepSeconds);
      !entry) {
    return fail(entry.error());
  }
  (void)end_connector_instances(connector);
  try {
    if (auto launched = connector->launcher()->start_background(folder, connector->data_dir()); !launched) {
      return fail(launched.error());
    }
  } catch (...) {
    return fail(connector_start_threw());
  }
  const int polls = connector->start_polls();
  for (int poll = 0; poll < polls; ++poll) {
    std::this_thread::sleep_for(connector->poll_interval());
    // Without this, a poll that found no instance would make the next ones within 2 s fail in
    // exchange without reading the session, and a connector just come up would be missed.
    connector->set_session_read_at(std::nullopt);
    if (answers_version(call_connector_api(connector, version, "health", std::nullopt), manifest.version)) return {};
  }
  return fail("connector_start_failed", did_not_start_message(connector->entry()));
}

namespace {

ConnectorProcessesEnded end_processes_of(const std::shared_ptr<Connector>& connector, bool after_quit,
                                         bool instances_only) {
  constexpr int kGracePolls = 4;
  constexpr int kSettlePolls = 2;
  constexpr std::chrono::milliseconds kShortestSettle{500};
  const auto poll = connector->poll_interval();
  // After a quit, processes get time to leave by themselves: a poll interval of 100 ms gives 500
  // ms, one of 400 ms gives 800 ms.
  const auto settle = after_quit ? std::max(poll * kSettlePolls, kShortestSettle) : std::chrono::milliseconds(0);
  ConnectorProcessesEnded ended;
  try {
    auto& launcher = *connector->launcher();
    ended = instances_only ? launcher.end_instances(connector->folder(), poll * kGracePolls, settle)
                           : launcher.end_processes(connector->folder(), poll * kGracePolls, settle);
  } catch (...) {
    // Memory exhausted: nothing was found; the next action tries again.
  }
  if (ended.found > 0) {
    // The cached port and nonce may belong to a process just ended. Clearing the read time as well
    // makes the next request run the step.
    connector->set_session(std::nullopt);
    connector->set_session_read_at(std::nullopt);
  }
  return ended;
}

}  // namespace

ConnectorProcessesEnded end_connector_processes(const std::shared_ptr<Connector>& connector, bool after_quit) {
  return end_processes_of(connector, after_quit, /*instances_only=*/false);
}

ConnectorProcessesEnded end_connector_instances(const std::shared_ptr<Connector>& connector) {
  return end_processes_of(connector, /*after_quit=*/false, /*instances_only=*/true);
}

Result<bool> stop_connector(const std::shared_ptr<Connector>& connector, std::string_view version,
                            std::uint64_t drain_rounds) {
  auto running = read_connector_session(connector, version);
  if (!running) return fail(running.error());
  if (!*running) return true;

  bool safe = false;
  // The limit is tested after asking and pausing, so drain_rounds of 5 allows six requests and six
  // pauses, and 0 still allows one.
  for (std::uint64_t round = 0; !safe; ++round) {
    const auto answer = call_connector_api(connector, version, "drain", drain_body(true));
    // A failed call counts as safe, since no instance has said it is busy; the session reads after
    // the quit decide whether it stopped.
    safe = !answer || safe_to_stop(*answer);
    if (safe) break;
    std::this_thread::sleep_for(kDrainPause);
    if (round == drain_rounds) break;
  }
  if (!safe) {
    (void)call_connector_api(connector, version, "drain", drain_body(false));
    return false;
  }

  (void)call_connector_api(connector, version, "quit", nlohmann::json{{"data", nlohmann::json::object()}});
  // The quit reply is dropped because the instance may be gone before it answers. Each check runs
  // the step afresh, and a step error ends the wait.
  const int checks = connector->quit_checks();
  for (int check = 0; check < checks; ++check) {
    auto session = read_connector_session(connector, version);
    if (!session) return fail(session.error());
    if (!*session) return true;
    std::this_thread::sleep_for(connector->poll_interval());
  }
  return fail("connector_start_failed", did_not_stop_message(connector->entry()));
}

}  // namespace tesmora::workspace
