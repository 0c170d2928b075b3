// A test fixture for the operations on an installed connector: the POHODA
// connector's handle in a temporary folder, its listing pointing at a
// ConnectorFeed on 127.0.0.1, and helpers to write its saved state, prepare
// version folders, and read back its state, receipts and program calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/connector_feed.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector_state.hpp"

namespace tesmora::workspace {
class Connector;
}

namespace tesmora::testing {

class InstalledConnectorTest : public ::testing::Test {
 protected:
  InstalledConnectorTest();
  void TearDown() override;

  const std::filesystem::path& data() const;

  // The envelope and verified manifest of the feed's release `version`
  // (published when it was not).
  workspace::SignedEnvelope envelope(std::string_view version);
  workspace::ConnectorManifest manifest(std::string_view version);
  // Unpacks the feed's release `version` into its version folder.
  void prepare(std::string_view version);

  // An installed state: the listing's permissions, "active" and "highest"
  // `version` (prepared), automatic updates on.
  workspace::ConnectorState installed_state(std::string_view version);
  // Writes "state.json" as is (no receipt).
  void write_state(const workspace::ConnectorState& state);
  workspace::ConnectorState saved_state() const;
  // The bytes of "state.json" ("" when missing).
  std::string state_text() const;

  // Starts release `version` (prepared) and returns the pid of its instance.
  long start(std::string_view version);

  // The "action" of every receipt, sorted; and removal of all receipts.
  std::vector<std::string> receipt_actions() const;
  void clear_receipts();
  // Names in the connector folder that start with `prefix`, sorted.
  std::vector<std::string> entries_starting_with(std::string_view prefix) const;

  // The program's steps as text ("1.4.2 --self-check") and requests
  // ("1.4.2 POST drain"), in order.
  std::vector<std::string> calls() const;
  void clear_calls();

  ConnectorFeed feed_{workspace::kPohodaConnector};
  TempDir dir_;
  std::shared_ptr<workspace::Connector> connector_;
};

}  // namespace tesmora::testing
