// The main workspace's two background loops, started once by
// workspace_start_task:
//
//   loop             first cycle       then                          per cycle
//   provider update  at once           600 s after a cycle ended     module checks (the Vexos' or
//                                                                    the Tavrimeno module's, then
//                                                                    the POHODA module's), then every
//                                                                    connector's update pass
//   connector health 30 s after start  30 s after a cycle ended      every connector's health pass
//
// Each loop runs on a task of its own (Workspace::launch) and holds only a
// weak reference while it sleeps on the workspace's background wake-up; a
// cycle upgrades it and drops it at its end. Destroying the workspace closes
// the wake-up, so a sleeping loop wakes, finds the reference gone and ends.
// Nothing is reported: the called operations record their own outcomes.
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "workspace/connectors/connector_supervisor.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_store/provider_store_bootstrap.hpp"
#include "workspace/vexo_store/store_actions.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using ConnectorPass = std::function<void(const std::shared_ptr<Connector>&)>;

// Runs `pass` for every registered connector at once and waits for all.
void run_connector_passes(const Workspace& workspace, const ConnectorPass& pass) {
  std::vector<std::jthread> running;
  for (auto& connector : workspace.connectors()) {
    running.emplace_back([&pass, connector = std::move(connector)] { pass(connector); });
  }
}  // the jthreads join here

// Checks the installed Vexos that update automatically, one after another
// in ascending id order; one removed meanwhile is skipped.
void check_installed_vexos(const provider_store::ProviderStore& store) {
  auto state = provider_store::load_provider_store_state(store);
  if (!state) return;
  for (const auto& [id, installed] : state->installed) {
    if (!installed.auto_update) continue;
    if (!provider_store::find_installed_definition(store, id)) continue;
    (void)provider_store::run_provider_module_action(store, id, "check", nullptr);
  }
}

// Checks a built-in interface module (Tavrimeno, POHODA) when it has a
// trusted publisher.
void check_builtin_module(const ui_modules::InterfaceModule& module) {
  const std::string prefix = "modules/" + module.id() + "/";
  auto state = run_interface_module_action(module, prefix + "state", nullptr);
  if (!state || !state->is_object()) return;
  const auto configured = state->find("configured");
  if (configured == state->end() || *configured != true) return;
  (void)run_interface_module_action(module, prefix + "check", nullptr);
}

void provider_update_cycle(Workspace& workspace) {
  const auto& store = workspace.provider_store();
  const auto state = provider_store::load_provider_store_state(store);
  if (state && state->registry) {
    check_installed_vexos(store);
  } else {
    check_builtin_module(workspace.tavrimeno_module());
  }
  // The POHODA view's module stands beside either: staged here, a newer
  // release is ready when the view next opens.
  check_builtin_module(workspace.pohoda_module());
  const auto& pass = workspace.background_settings().update_pass;
  run_connector_passes(workspace, pass ? pass : ConnectorPass([](const auto& c) { auto_update_connector(c); }));
}

void connector_health_cycle(Workspace& workspace) {
  const auto& pass = workspace.background_settings().health_pass;
  run_connector_passes(workspace, pass ? pass : ConnectorPass([](const auto& c) { supervise_connector(c); }));
}

void provider_update_loop(const std::weak_ptr<Workspace>& weak, const std::shared_ptr<Wakeup>& wakeup,
                          std::chrono::milliseconds period) {
  for (;;) {
    {
      auto workspace = weak.lock();
      if (!workspace) return;
      provider_update_cycle(*workspace);
    }  // the strong reference goes before the sleep
    (void)wakeup->sleep_for(period);
  }
}

void connector_refresh_loop(const std::weak_ptr<Workspace>& weak, const std::shared_ptr<Wakeup>& wakeup,
                            std::chrono::milliseconds period) {
  for (;;) {
    (void)wakeup->sleep_for(period);
    auto workspace = weak.lock();
    if (!workspace) return;
    connector_health_cycle(*workspace);
  }
}

}  // namespace

void workspace_start_task(const std::shared_ptr<Workspace>& workspace) {
  if (!workspace || !workspace->mark_background_started()) return;
  const auto& settings = workspace->background_settings();
  workspace->launch([weak = std::weak_ptr(workspace), wakeup = workspace->background_wakeup(),
                     period = settings.update_period] { provider_update_loop(weak, wakeup, period); });
  workspace->launch([weak = std::weak_ptr(workspace), wakeup = workspace->background_wakeup(),
                     period = settings.health_period] { connector_refresh_loop(weak, wakeup, period); });
}

}  // namespace tesmora::workspace
