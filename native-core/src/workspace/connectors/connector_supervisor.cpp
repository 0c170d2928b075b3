#include "workspace/connectors/connector_supervisor.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_messages.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_update.hpp"
#include "workspace/connectors/writer_lock.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::uint64_t kBackoffStepSeconds = 30;
constexpr std::uint32_t kMaxBackoffDoublings = 6;

// 30 s x 2^min(n, 6): 60, 120, 240, 480, 960 s for the first five restarts.
std::uint64_t backoff_seconds(std::uint32_t restarts) {
  return kBackoffStepSeconds << std::min(restarts, kMaxBackoffDoublings);
}

// True once `now` lies more than kStableAfterSeconds after `retry_at`,
// written so that a huge "retry_at" read from the file cannot wrap around.
bool stable_since(std::uint64_t now, std::uint64_t retry_at) {
  return now > kStableAfterSeconds && now - kStableAfterSeconds > retry_at;
}

bool keeps_its_notice(const ConnectorState& state) {
  return state.notice && (state.notice->code == "connector_update_failed" || state.notice->code == "connector_unstable");
}

void supervise_once(const std::shared_ptr<Connector>& connector, const std::function<std::uint64_t()>& unix_clock) {
  if (!connector->launcher()->supported()) return;
  std::unique_lock operation(connector->operation_lock(), std::try_to_lock);
  if (!operation.owns_lock()) return;  // another operation runs; the next cycle tries again
  auto state = load_connector_state(*connector);
  if (!state) return;
  if (stop_connector_for_update(connector, *state)) return;
  if (!state->installed) return;
  const auto active = verified_release(*connector, state->active);
  if (!active) return;

  // A stopped instance leaves no session: read it afresh rather than answer
  // "not running" from the last read.
  connector->set_session_read_at(std::nullopt);
  const bool healthy = call_connector_api(connector, active->version, "health", std::nullopt).has_value();
  const auto now = unix_clock();

  if (healthy) {
    if (state->failures >= 1 && state->failures < kUnstableFailures && stable_since(now, state->retry_at)) {
      state->failures = 0;
      (void)save_connector_state(*connector, *state, "stable");
    }
    return;
  }
  if (state->failures >= kUnstableFailures) {
    // Given up: left stopped until the user asks to try again, so nothing
    // of a start that hangs may keep running.
    (void)end_connector_processes(connector);
    if (keeps_its_notice(*state)) return;
    state->set_notice("connector_unstable", unstable_message(connector->entry()));
    (void)save_connector_state(*connector, *state, "unstable");
    return;
  }
  if (now < state->retry_at) return;
  auto writer = lock_connector_writer(*connector);
  if (!writer) return;
  state->failures += 1;
  state->retry_at = now + backoff_seconds(state->failures);
  if (auto started = start_connector(connector, active->version, *active); started) {
    state->last_error.clear();
    state->last_error_code.clear();
  } else {
    state->last_error = started.error().message;
    state->last_error_code = started.error().code;
    // The last restart failed: the supervisor gives up here, and what the
    // start left running (an instance hanging in its handshake) goes.
    if (state->failures >= kUnstableFailures) (void)end_connector_processes(connector);
  }
  (void)save_connector_state(*connector, *state, "restart");
}

void auto_update_once(const std::shared_ptr<Connector>& connector) {
  if (!connector->launcher()->supported()) return;
  {
    std::lock_guard operation(connector->operation_lock());
    auto state = load_connector_state(*connector);
    if (!state) return;
    if (state->installed && stop_connector_for_update(connector, *state)) return;
  }
  // The check takes the operation lock again, then the writer lock, and
  // tidies the folder first: what a crashed first install left (a running
  // release, its start-up entry, its folders) goes at the first pass after
  // the program starts. A connector that is not installed stops there.
  (void)check_connector_update(connector, /*force=*/false);
}

}  // namespace

// The passes run on the periodic tasks' threads, where nothing may escape:
// an exception (memory exhausted) ends the pass like any error.
void supervise_connector(const std::shared_ptr<Connector>& connector,
                         const std::function<std::uint64_t()>& unix_clock) {
  try {
    supervise_once(connector, unix_clock);
  } catch (...) {
  }
}

void auto_update_connector(const std::shared_ptr<Connector>& connector) {
  try {
    auto_update_once(connector);
  } catch (...) {
  }
}

}  // namespace tesmora::workspace
