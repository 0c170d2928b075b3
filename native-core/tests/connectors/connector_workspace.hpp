// The POHODA connector fixture (installed_connector.hpp) registered in a
// whole workspace, for tests that go through the request dispatcher as the
// page does; plus a second built-in connector installed and running from a
// feed of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/connector_feed.hpp"
#include "support/installed_connector.hpp"
#include "support/matchers.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::testing {

class ConnectorWorkspaceTest : public InstalledConnectorTest {
 protected:
  void SetUp() override {
    auto opened = workspace::Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    ws_->register_connector(connector_);
    feed_.offer("1.0.0");
  }

  Result<nlohmann::json> dispatch(std::string_view path, workspace::RequestData data = std::nullopt) {
    return workspace::workspace_dispatch(ws_, path, std::move(data));
  }

  std::shared_ptr<workspace::Workspace> ws_;
};

// Another built-in connector, installed at `version` from its own feed,
// registered in `ws` and, with `running`, started. Its instance is stopped
// when this goes away.
class OtherInstalledConnector {
 public:
  OtherInstalledConnector(const workspace::BuiltinConnector& entry, const std::filesystem::path& root,
                          workspace::Workspace& ws, std::string_view version, const nlohmann::json& knobs,
                          bool running)
      : feed_(entry), connector_(make_test_connector(entry, root)) {
    connector_->test_set_poll_interval(std::chrono::milliseconds(20));
    if (!connector_->apply_policy(feed_.policy_text())) throw std::runtime_error("policy refused");
    const auto& release = feed_.publish(version);
    install_test_release(connector_->path(std::string(version)), release);
    workspace::ConnectorState state;
    state.installed = true;
    for (auto permission : entry.permissions) state.permissions.emplace_back(permission);
    state.active = *workspace::SignedEnvelope::deserialize(release.envelope.dump());
    state.highest = std::string(version);
    write_file(connector_->path("state.json"), state.serialize());
    if (!knobs.is_null()) write_knobs(connector_->data_dir(), knobs);
    ws.register_connector(connector_);
    if (running) {
      const auto manifest = *workspace::ConnectorManifest::deserialize(release.manifest.dump());
      if (!workspace::start_connector(connector_, version, manifest)) throw std::runtime_error("no start");
    }
  }
  ~OtherInstalledConnector() { stop_test_instance(connector_->data_dir()); }

  const std::shared_ptr<workspace::Connector>& connector() const { return connector_; }

 private:
  ConnectorFeed feed_;
  std::shared_ptr<workspace::Connector> connector_;
};

}  // namespace tesmora::testing
