/*
 * Builds a connector in a temporary folder against a test feed and lets tests bring it to a chosen
 * installed state. Helpers that need a release go through envelope, which publishes it on first
 * use, so a test need not publish beforehand. Preparing unpacks the release and starting runs it;
 * the remaining helpers write or read the files left in the connector and data folders. Failures
 * in setup are thrown, which GoogleTest reports as a failed test.
 */
#include "support/installed_connector.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"

namespace tesmora::testing {

namespace fs = std::filesystem;
using workspace::ConnectorManifest;
using workspace::ConnectorState;
using workspace::SignedEnvelope;

InstalledConnectorTest::InstalledConnectorTest() {
  // The feed and folder are declared before the connector, so they exist by now and are destroyed
  // after it.
  connector_ = make_test_connector(workspace::kPohodaConnector, dir_.path());
  connector_->test_set_poll_interval(std::chrono::milliseconds(20));
  if (!connector_->apply_policy(feed_.policy_text())) throw std::runtime_error("the feed's policy does not apply");
}

// Runs even after a failed assertion in the test body, while the temporary folder still exists, so
// a started program does not outlast its test.
void InstalledConnectorTest::TearDown() {
  stop_test_instance(data());
  kill_test_connector_processes(data());
}

const fs::path& InstalledConnectorTest::data() const { return connector_->data_dir(); }

SignedEnvelope InstalledConnectorTest::envelope(std::string_view version) {
  // A runtime_error from the lookup is taken to mean that the version is not published yet.
  try {
    return *SignedEnvelope::deserialize(feed_.release(version).envelope.dump());
  } catch (const std::runtime_error&) {
    return *SignedEnvelope::deserialize(feed_.publish(version).envelope.dump());
  }
}

ConnectorManifest InstalledConnectorTest::manifest(std::string_view version) {
  (void)envelope(version);
  return *ConnectorManifest::deserialize(feed_.release(version).manifest.dump());
}

void InstalledConnectorTest::prepare(std::string_view version) {
  (void)envelope(version);
  // Clears an earlier copy first, so files a test changed or added there do not survive; a missing
  // folder is no error.
  fs::remove_all(connector_->path(std::string(version)));
  install_test_release(connector_->path(std::string(version)), feed_.release(version));
}

ConnectorState InstalledConnectorTest::installed_state(std::string_view version) {
  prepare(version);
  ConnectorState state;
  state.installed = true;
  for (auto permission : workspace::kPohodaConnector.permissions) state.permissions.emplace_back(permission);
  // `active` and `highest` name the same version; a test that needs them to differ changes the
  // returned state before writing it.
  state.active = envelope(version);
  state.highest = std::string(version);
  state.auto_update = true;
  return state;
}

void InstalledConnectorTest::write_state(const ConnectorState& state) {
  write_file(connector_->path("state.json"), state.serialize());
}

ConnectorState InstalledConnectorTest::saved_state() const {
  auto state = workspace::load_connector_state(*connector_);
  if (!state) throw std::runtime_error("state.json does not load: " + state.error().code);
  return std::move(*state);
}

std::string InstalledConnectorTest::state_text() const {
  const auto file = connector_->path("state.json");
  return fs::exists(file) ? read_file(file) : std::string();
}

long InstalledConnectorTest::start(std::string_view version) {
  // Asking for the manifest publishes the release if needed but does not unpack it; prepare has to
  // come first.
  const auto started = workspace::start_connector(connector_, version, manifest(version));
  if (!started) throw std::runtime_error("release " + std::string(version) + " does not start: " + started.error().code);
  // Yields 0 when the instance's data has no "pid".
  return wait_for_instance(data(), 2000).value("pid", 0L);
}

std::vector<std::string> InstalledConnectorTest::receipt_actions() const {
  std::vector<std::string> actions;
  for (const auto& name : list_names(connector_->folder())) {
    if (!name.starts_with("receipt-")) continue;
    actions.push_back(nlohmann::json::parse(read_file(connector_->path(name)))["action"].get<std::string>());
  }
  // The listing goes by file name, so the actions are sorted to give tests a stable order.
  // Duplicates stay: two receipts with one action give two entries.
  std::sort(actions.begin(), actions.end());
  return actions;
}

void InstalledConnectorTest::clear_receipts() {
  for (const auto& name : list_names(connector_->folder())) {
    if (name.starts_with("receipt-")) fs::remove(connector_->path(name));
  }
}

std::vector<std::string> InstalledConnectorTest::entries_starting_with(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const auto& name : list_names(connector_->folder())) {
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

std::vector<std::string> InstalledConnectorTest::calls() const {
  std::vector<std::string> seen;
  for (const auto& call : read_call_log(data())) {
    std::string text = call["version"].get<std::string>();
    if (call.contains("argv")) {
      // Starts at 2, leaving out the first two elements: version 1.4.2 with a third element
      // "--self-check" becomes "1.4.2 --self-check".
      for (std::size_t i = 2; i < call["argv"].size(); ++i) text += " " + call["argv"][i].get<std::string>();
    } else {
      text += " " + call["request"].get<std::string>() + " " + call["path"].get<std::string>();
    }
    seen.push_back(std::move(text));
  }
  return seen;
}

// A log that does not exist yet is no error.
void InstalledConnectorTest::clear_calls() { fs::remove(data() / "calls.jsonl"); }

}  // namespace tesmora::testing
