// The connector page's requests "connectors/<id>/<action>".
//
// Locks: "preferences", the reset of "retry", "install" and "remove" hold
// the handle's operation_lock; "install" and "remove" also its writer lock,
// taken second and given back first. Both are scoped objects here, so every
// way out of an action gives them back before the status is built.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/connector_leftovers.hpp"
#include "workspace/connectors/connector_messages.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_status.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/connector_supervisor.hpp"
#include "workspace/connectors/connector_update.hpp"
#include "workspace/connectors/release_feed.hpp"
#include "workspace/connectors/vexo/vexo_requests.hpp"
#include "workspace/connectors/writer_lock.hpp"

namespace tesmora::workspace {

namespace fs = std::filesystem;

namespace {

// Drain limit of the stop that clears away a new release that did not start.
constexpr std::uint64_t kFailedStartDrainRounds = 5;

Error update_waiting_error(const BuiltinConnector& entry, std::string_view action) {
  return Error::make("connector_update_waiting", connector_busy_state_message(entry, action));
}

// The version folder of `version` exists as a folder (links followed).
bool version_folder_exists(const Connector& connector, const std::string& version) {
  std::error_code ec;
  return fs::is_directory(connector.path(version), ec);
}

Result<void> set_auto_update(const std::shared_ptr<Connector>& connector, const nlohmann::json& data) {
  std::unique_lock operation(connector->operation_lock());
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());
  const nlohmann::json* choice = find_json_member(data, "auto_update");
  if (choice == nullptr || !choice->is_boolean()) {
    return fail(auto_update_choice_missing());
  }
  state->auto_update = choice->get<bool>();
  return save_connector_state(*connector, *state, "update_preference");
}

Result<void> retry(const std::shared_ptr<Connector>& connector) {
  {
    std::unique_lock operation(connector->operation_lock());
    auto state = load_connector_state(*connector);
    if (!state) return fail(state.error());
    state->failures = 0;
    state->retry_at = 0;
    state->notice.reset();
    if (auto saved = save_connector_state(*connector, *state, "retry"); !saved) return saved;
  }
  supervise_connector(connector);
  return {};
}

// The retire step's refusal when the older program is still installed.
std::optional<Error> still_installed_error(const nlohmann::json& retire) {
  if (!member_is_true(retire, "installed")) return std::nullopt;
  const auto code = retire.find("code");
  const auto message = retire.find("error");
  return Error::make(code != retire.end() && code->is_string() ? code->get_ref<const std::string&>()
                                                                 : std::string("connector_old_ostrel_running"),
                     message != retire.end() && message->is_string()
                         ? message->get_ref<const std::string&>()
                         : std::string("The separately installed Pohoda Ostrel is still running. Quit it from "
                                       "its window, then try again."));
}

Result<void> install(const std::shared_ptr<Connector>& connector, const nlohmann::json& data) {
  const auto& entry = connector->entry();
  if (auto supported = require_supported(*connector); !supported) return supported;
  auto listing = connector_listing(*connector);
  if (!listing) return fail(listing.error());

  // The review gate: the same permission texts in the same order.
  const nlohmann::json* shown = find_json_member(data, "permissions");
  bool reviewed = member_is_true(data, "confirmed") && shown != nullptr && shown->is_array() &&
                  shown->size() == listing->permissions.size();
  for (std::size_t i = 0; reviewed && i < listing->permissions.size(); ++i) {
    reviewed = (*shown)[i].is_string() && (*shown)[i].get_ref<const std::string&>() == listing->permissions[i];
  }
  if (!reviewed) return fail(install_not_reviewed());

  std::unique_lock operation(connector->operation_lock());
  auto writer = lock_connector_writer(*connector);
  if (!writer) return fail(writer.error());
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());
  (void)tidy_connector(connector, *state);
  const bool review = needs_review(*connector, *state);
  if (state->installed && !review) return {};

  auto latest = fetch_latest_release(connector->download_client(), entry.title, *listing);
  if (!latest) return fail(latest.error());
  const std::string& version = latest->manifest.version;
  if (auto newer = refuse_older_release(*connector, version); !newer) return newer;
  if (auto prepared = install_connector_release(connector, *listing, latest->manifest); !prepared) return prepared;

  // Stop what runs; the last stop's answer decides after the retire step.
  Result<bool> stopped = true;
  bool stopped_active = false;
  if (review) {
    if (const auto active = verified_release(*connector, state->active);
        active && version_folder_exists(*connector, active->version)) {
      stopped = stop_connector(connector, active->version, connector->drain_rounds());
      stopped_active = true;
    }
  }
  if (!stopped_active || (stopped && *stopped)) stopped = stop_connector(connector, version, connector->drain_rounds());

  nlohmann::json retire = nullptr;
  if (entry.retires_ostrel) {
    auto answer = run_connector_step(connector, version, {"--ostrel", "retire"}, kRetireStepSeconds);
    if (!answer) return fail(answer.error());
    retire = std::move(*answer);
  }
  if (auto refused = still_installed_error(retire)) return fail(std::move(*refused));
  if (!stopped) return fail(stopped.error());
  if (!*stopped) return fail(update_waiting_error(entry, "installing"));
  if (member_is_true(data, "without_saved_setup")) {
    if (auto deleted = delete_saved_setup(*connector); !deleted) return deleted;
  }

  state->installed = true;
  state->permissions = listing->permissions;
  state->active = latest->envelope;
  state->previous.reset();
  state->staged.reset();
  state->blocked.clear();
  state->highest = version;
  state->failures = 0;
  state->retry_at = 0;
  state->last_error.clear();
  state->last_error_code.clear();
  state->notice.reset();

  // Until the state names the release, this record lets the next action
  // turn off what the start turns on, should this process die meanwhile.
  if (!review) {
    if (auto noted = note_first_install(*connector, latest->envelope); !noted) return noted;
  }
  if (auto started = start_connector(connector, version, latest->manifest); !started) {
    (void)stop_connector(connector, version, kFailedStartDrainRounds);
    (void)run_connector_step(connector, version, {"--startup-entry", "off"}, kStartupEntryStepSeconds);
    (void)end_connector_processes(connector);
    clear_first_install(*connector);
    remove_unused_versions(*connector, ConnectorState{});
    return started;
  }
  if (member_is_true(retire, "retired")) {
    state->set_notice("connector_moved_from_ostrel",
                      "Pohoda Ostrel " + std::string(json_str(retire, "version")) +
                          " was removed. Its saved files were kept.");
  }
  if (auto saved = save_connector_state(*connector, *state, "installed"); !saved) return saved;
  clear_first_install(*connector);
  remove_unused_versions(*connector, *state);
  // Recorded once the release has run, never before its start: a release
  // that did not start must not keep the user from an older one.
  return record_highest_version(*connector, version);
}

// The notice of a removal that had to end the connector's processes; none
// when it stopped when asked.
std::optional<std::string> forced_removal_message(bool stop_failed, bool processes_killed) {
  if (!stop_failed && !processes_killed) return std::nullopt;
  return "The connector didn\u2019t stop when asked, so Tesmora ended it.";
}

Result<void> remove(const std::shared_ptr<Connector>& connector, const nlohmann::json& data) {
  if (!member_is_true(data, "confirmed")) {
    return fail(removal_not_confirmed());
  }
  const bool delete_data = member_is_true(data, "delete_data");
  std::unique_lock operation(connector->operation_lock());
  auto writer = lock_connector_writer(*connector);
  if (!writer) return fail(writer.error());
  auto state = load_connector_state(*connector);
  if (!state) return fail(state.error());

  const auto tidied = tidy_connector(connector, *state);

  // An orderly stop first; whatever does not stop is ended after it. Only a
  // connector that says it is busy keeps the removal waiting.
  bool stop_failed = false;
  bool quit = false;
  if (const auto active = verified_release(*connector, state->active);
      active && connector->launcher()->supported() && version_folder_exists(*connector, active->version)) {
    auto stopped = stop_connector(connector, active->version, connector->drain_rounds());
    if (stopped && !*stopped) return fail(update_waiting_error(connector->entry(), "removing the connector"));
    stop_failed = !stopped;
    quit = !stop_failed;
    // A start at sign-in left on would run a program about to be deleted:
    // the connector stays installed, saved and on disk, so removing it again
    // tries again.
    auto off = run_connector_step(connector, active->version, {"--startup-entry", "off"}, kStartupEntryStepSeconds);
    if (!off) return fail(off.error());
  }
  const auto ended = end_connector_processes(connector, /*after_quit=*/quit);
  // Removed means nothing of it runs: what could not be ended keeps the
  // connector installed, so the user can try again.
  if (ended.remaining > 0 || tidied.remaining > 0) {
    return fail("connector_start_failed", did_not_stop_message(connector->entry()));
  }
  ConnectorState reset;
  reset.auto_update = state->auto_update;
  if (const auto message = forced_removal_message(stop_failed, ended.found > 0 || tidied.found > 0)) {
    reset.set_notice("connector_removed_forcibly", *message);
  }
  if (auto saved = save_connector_state(*connector, reset, delete_data ? "removed_with_data" : "removed_data_kept");
      !saved) {
    return saved;
  }
  remove_unused_versions(*connector, reset);
  connector->set_session(std::nullopt);
  if (delete_data) return delete_saved_setup(*connector);
  return {};
}

}  // namespace

Result<nlohmann::json> handle_connector_request(const std::shared_ptr<Connector>& connector, std::string_view action,
                                                const nlohmann::json& data, const fs::path& workspace_dir) {
  Result<void> done;
  if (action == "state") {
  } else if (action == "preferences") {
    done = set_auto_update(connector, data);
  } else if (action == "check") {
    done = check_connector_update(connector, member_is_true(data, "apply"));
  } else if (action == "retry") {
    done = retry(connector);
  } else if (action == "install") {
    done = install(connector, data);
  } else if (action == "remove") {
    done = remove(connector, data);
  } else if (action == "place") {
    return place_connector_choice(connector, data, {workspace_dir});
  } else {
    return fail(unknown_connector_action_error());
  }
  if (!done) return fail(done.error());
  return connector_status(connector);
}

}  // namespace tesmora::workspace
