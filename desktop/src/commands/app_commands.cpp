// The application screen's five commands: list, install, uninstall and open
// the built-in applications. Each runs under the desktop state's lock, taken
// after the window guard (which dispatch_command has passed) and held to its
// end, so they and every other command of the local main window run one at a
// time.
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/app_library.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "tavrimeno/connection_check.hpp"
#include "windows/app_windows.hpp"

namespace tesmora::desktop {
namespace {

// {"id", "kind"}, the reply of open_app and open_web_workspace.
std::string opened_app(std::string_view id, AppKind kind) {
  return nlohmann::json{{"id", id}, {"kind", app_kind_text(kind)}}.dump();
}

Result<std::string> uninstall_app(ShellServices& services, const std::string& id) {
  auto desktop = services.desktop.lock();
  if (auto entry = app_catalog_entry(desktop->apps, id); !entry) return fail(entry.error());
  if (id == "tavrimeno") {
    // The outcome of asking the service to end the session does not matter:
    // the connection is signed out either way.
    (void)tavrimeno::logout_request(*desktop->service_connection);
  }
  if (id == "bi") {
    if (auto session = std::exchange(desktop->bi_session, nullptr)) session->closed.exchange(true);
    if (auto closed = close_app_window(services.windows, "bi"); !closed) return fail(closed.error());
    if (!desktop->bi_store) return fail(desktop->bi_store.error());
    if (auto forgotten = bi::forget_bi_connection(*desktop->bi_store); !forgotten) {
      return fail(forgotten.error());
    }
  }
  if (auto closed = close_app_window(services.windows, id); !closed) return fail(closed.error());
  auto entry = uninstall_app_entry(desktop->apps, id);
  if (!entry) return fail(entry.error());
  return app_entry_json(*entry);
}

Result<std::string> open_app(ShellServices& services, const std::string& id) {
  auto desktop = services.desktop.lock();
  auto entry = find_app(desktop->apps, id);
  if (!entry) return fail(entry.error());
  if (entry->kind == AppKind::native) return opened_app(id, AppKind::native);
  auto address = web_workspace_url(desktop->apps, id, tavrimeno::Environment::production,
                                   desktop->web_addresses);
  if (!address) return fail(address.error());
  auto opened = open_app_window(services.windows, *entry, *address, std::nullopt, desktop->apps.folder);
  if (!opened) return fail(opened.error());
  return opened_app(id, AppKind::web);
}

Result<std::string> open_web_workspace(ShellServices& services, const std::string& id,
                                       tavrimeno::Environment environment) {
  auto desktop = services.desktop.lock();
  auto entry = find_app(desktop->apps, id);
  if (!entry) return fail(entry.error());
  auto address = web_workspace_url(desktop->apps, id, environment, desktop->web_addresses);
  if (!address) return fail(address.error());
  std::optional<std::string_view> suffix;
  if (id == "tavrimeno") suffix = tavrimeno::environment_text(environment);
  auto opened = open_app_window(services.windows, *entry, *address, suffix, desktop->apps.folder);
  if (!opened) return fail(opened.error());
  return opened_app(id, AppKind::web);
}

}  // namespace

void add_app_commands(CommandBodies& table, ShellServices& services) {
  table.bodies["list_apps"] = [&services](const CallingWindow&, const nlohmann::json&) -> Result<std::string> {
    auto desktop = services.desktop.lock();
    return app_entries_json(list_app_entries(desktop->apps));
  };
  table.bodies["install_app"] = [&services](const CallingWindow&,
                                            const nlohmann::json& args) -> Result<std::string> {
    auto desktop = services.desktop.lock();
    auto entry = install_app_entry(desktop->apps, args.at("id").get<std::string>());
    if (!entry) return fail(entry.error());
    return app_entry_json(*entry);
  };
  table.bodies["uninstall_app"] = [&services](const CallingWindow&, const nlohmann::json& args) {
    return uninstall_app(services, args.at("id").get<std::string>());
  };
  table.bodies["open_app"] = [&services](const CallingWindow&, const nlohmann::json& args) {
    return open_app(services, args.at("id").get<std::string>());
  };
  table.bodies["open_web_workspace"] = [&services](const CallingWindow&, const nlohmann::json& args) {
    return open_web_workspace(services, args.at("id").get<std::string>(), environment_argument(args));
  };
}

}  // namespace tesmora::desktop
