// Start-up, in this order (a failure of the steps marked * aborts the start
// with status 101; the others fail silently or keep their error):
//    1.* the main window, from the configuration entry "main", with the
//        local navigation rule and the first-frame colour of the stored mode;
//        the event loop then runs, so the window paints at once, while steps
//        2 to 9 run on an opening thread and the pages' calls wait;
//    2.* the desktop's own service connection;
//    3.* the application data folder;
//    4.* the workspace on its folder (TESMORA_WORKSPACE_DATA, or
//        <application data>/workspace; the shipped program migrates no
//        legacy folder);
//    5.  the default interface language, from the installer's language file
//        and the locale;
//    6.  the POHODA interface publisher and the provider publishers
//        (resources; failures ignored);
//    7.  the connector handles with connectors.json and the reserved
//        folders, registered in the workspace;
//    8.* the application library (apps.json), then, unless --library, the
//        Tavrimeno application marked installed;
//    9.  the BI store (its error kept);
//   back on the main thread:
//   10.  the workspace's background start, on a worker, not awaited;
//   11.* the desktop state and the command table, every command with its
//        body;
//   12.* with --pohoda, the main window sent to /workspace.html?view=pohoda;
//   13.  the pages' waiting calls routed in the order they came.
#include "startup/run_application.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bi/bi_window.hpp"
#include "bi/shell_bi_windows.hpp"
#include "bridge_router.hpp"
#include "commands/shell_services.hpp"
#include "config/app_context.hpp"
#include "core/text.hpp"
#include "desktop_state.hpp"
#include "startup/startup_errors.hpp"
#include "windows/window_theme.hpp"
#include "platform/files.hpp"
#include "shell/frontend_files.hpp"
#include "shell/url.hpp"
#include "startup/connector_folders.hpp"
#include "startup/start_environment.hpp"
#include "startup/start_gate.hpp"
#include "windows/window_host.hpp"
#include "worker_pool.hpp"
#include "workspace/connectors/connector_lifecycle.hpp"
#include "workspace/module_pages/module_page_errors.hpp"
#include "workspace/module_pages/module_page_path.hpp"
#include "workspace/module_pages/module_pages.hpp"
#include "workspace/store/preferences.hpp"
#include "workspace/vexo_store/provider_store_bootstrap.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/views/room_view_run.hpp"
#include "workspace/views/view_runner.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::desktop {
namespace {

// Longest resource or policy file read; connectors.json itself may hold at
// most 16384 bytes, which the policy check enforces.
constexpr std::size_t kMaxResourceBytes = 1 << 20;
// Commands of the local main window all hold the desktop state from start to
// end, so one thread serves them, in the order they arrived; the workspace
// commands have threads of their own and never queue behind them.
constexpr std::size_t kDesktopThreads = 1;
constexpr std::size_t kWorkspaceThreads = 8;
// Workspace requests that may wait for the desktop state (behind a sign-in
// or a sync run) or for the user at a dialog run apart, so however many of
// them wait, the other workspace requests still have their threads.
constexpr std::size_t kWaitingThreads = 8;

[[noreturn]] void fail_start(std::string_view why) {
  std::fprintf(stderr, "Could not start Tesmora: %.*s\n", static_cast<int>(why.size()), why.data());
  std::exit(101);
}

// The whole of a UTF-8 text file, or none when it is missing, unreadable,
// too long or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto file = platform::read_file_prefix(path, kMaxResourceBytes + 1);
  if (file.status != platform::FilePrefix::Status::read || file.bytes.size() > kMaxResourceBytes ||
      !is_valid_utf8(file.bytes)) {
    return std::nullopt;
  }
  return std::move(file.bytes);
}

std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

// Stops the three built-in connectors and returns; no window, no
// configuration, no workspace, nothing printed. The handles stand on the
// application data folder and take connectors.json from the resources, as
// at a normal start, so both find the same connectors.
void run_connector_shutdown(const EnvLookup& env, const std::filesystem::path& resources) {
  auto app_data = application_data_folder(env, kApplicationIdentifier);
  if (!app_data) return;
  auto policy = read_text_file(resources / "connectors.json");
  auto handles = build_connector_handles(*app_data, policy, local_app_data(env));
  workspace::shutdown_connectors(handles);
}

// Everything the running program holds. Members are destroyed in reverse
// order: the worker pools first (their threads are joined while the state
// they use is still alive), the shell last.
struct RunningApp {
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<WindowHost> windows;
  std::shared_ptr<workspace::Workspace> workspace;
  std::unique_ptr<DesktopState> desktop;
  std::unique_ptr<ShellServices> services;
  std::unique_ptr<ShellBiWindows> bi_windows;
  std::unique_ptr<BiServices> bi;
  std::optional<CommandTable> commands;  // set up before the pages' calls are let through
  std::unique_ptr<WorkerPool> workspace_pool;
  std::unique_ptr<WorkerPool> desktop_pool;
  std::unique_ptr<WorkerPool> waiting_pool;
};

shell::WindowSpec main_window_spec(const WindowConfig& config) {
  shell::WindowSpec spec;
  spec.label = config.label;
  spec.url = std::string(kAppOrigin) + "/" + config.url;
  spec.title = config.title;
  spec.width = static_cast<int>(config.width);
  spec.height = static_cast<int>(config.height);
  if (config.min_width) spec.min_width = static_cast<int>(*config.min_width);
  if (config.min_height) spec.min_height = static_cast<int>(*config.min_height);
  if (auto color = config.background_color) {
    spec.background = shell::Rgba8{color->red, color->green, color->blue, color->alpha};
  }
  spec.resizable = config.resizable;
  spec.visible = config.visible;
  spec.accept_file_drops = config.drag_drop_enabled;
  spec.allow_navigation = [](std::string_view address) { return allow_navigation(address); };
  spec.frame_only_navigation = [](std::string_view address) { return is_view_frame_url(address); };
  return spec;
}

// The main window's address with the path "/workspace.html" and the query
// "view=pohoda"; scheme and host kept.
std::optional<std::string> pohoda_view_address(std::string_view current) {
  auto parts = shell::parse_url(current);
  if (!parts) return std::nullopt;
  return parts->scheme + "://" + parts->host + "/workspace.html?view=pohoda";
}

// What the opening thread prepares: set-up steps 2 to 9, the file and
// database work of the start.
struct OpenedState {
  std::unique_ptr<tavrimeno::TavrimenoConnection> connection;
  std::filesystem::path app_data;
  std::shared_ptr<workspace::Workspace> workspace;
  InstalledApps library;
  Result<bi::BiStore> bi_store;
};

// Set-up step 1, on the main thread: the main window, shown at once in the
// colour of the mode the user chose last time.
Result<void> open_main_window(RunningApp& app, const ApplicationContext& context, const EnvLookup& env) {
  const WindowConfig* main = context.window("main");
  if (main == nullptr) return fail(main_window_not_configured());
  auto main_spec = main_window_spec(*main);
  // The workspace is not open yet and nothing else writes its preferences.
  if (auto app_data = application_data_folder(env, context.config.identifier)) {
    const std::string mode = stored_mode(workspace_folder(env, *app_data));
    apply_mode_background(main_spec, mode);
    app.shell->set_native_controls_dark(native_controls_dark(mode));
  }
  if (auto window = app.shell->create_window(main_spec); !window) {
    return fail(window.error());
  }
  return {};
}

// Set-up steps 2 to 9, on the opening thread: nothing here touches the
// shell, and the main thread reads none of `options` meanwhile.
Result<OpenedState> open_state(const ApplicationContext& context, const StartSwitches& switches,
                               const StartOptions& options, const EnvLookup& env) {
  auto connection = tavrimeno::build_tavrimeno_connection(options.service);
  if (!connection) return fail(tavrimeno_client_failed());

  auto app_data = application_data_folder(env, context.config.identifier);
  if (!app_data) return fail(app_data.error());

  workspace::WorkspaceOptions workspace_options;
  workspace_options.service = options.service;
  workspace_options.assistant = options.assistant;
  auto opened = workspace::Workspace::open(workspace_folder(env, *app_data), std::move(workspace_options));
  if (!opened) return fail(opened.error());
  auto& ws = **opened;

  ws.set_default_language(workspace::default_language(read_installer_language(env), interface_language(env)));

  if (auto publisher = read_text_file(options.resources / "pohoda-publisher.json")) {
    auto value = nlohmann::json::parse(*publisher, nullptr, false);
    if (!value.is_discarded()) {
      (void)workspace::run_interface_module_action(ws.pohoda_module(), "modules/pohoda/bootstrap", value);
    }
  }
  if (auto publishers = read_text_file(options.resources / "provider-publishers.json")) {
    (void)workspace::bootstrap_provider_store(ws, *publishers);
  }

  const auto local = local_app_data(env);
  const auto reserved = reserved_folders(*app_data, local, program_folder());
  for (auto& handle : build_connector_handles(*app_data, read_text_file(options.resources / "connectors.json"), local)) {
    handle->set_reserved_folders(reserved);
    ws.register_connector(std::move(handle));
  }

  auto library = load_app_library(*app_data);
  if (!library) {
    return fail(app_library_not_loaded());
  }
  if (!switches.library) {
    if (auto installed = install_app_entry(*library, "tavrimeno"); !installed) return fail(installed.error());
  }

  auto bi_store = bi::open_bi_store(*app_data / "bi");
  return OpenedState{std::move(*connection), std::move(*app_data), std::move(*opened), std::move(*library),
                     std::move(bi_store)};
}

// Set-up steps 10 to 12, on the main thread once the opening thread is
// done.
Result<void> finish_setup(RunningApp& app, OpenedState opened, const StartSwitches& switches,
                          StartOptions& options, const WindowConfig& main_config) {
  app.workspace = std::move(opened.workspace);
  auto& ws = *app.workspace;
  app.workspace_pool = std::make_unique<WorkerPool>(kWorkspaceThreads);
  app.desktop_pool = std::make_unique<WorkerPool>(kDesktopThreads);
  app.waiting_pool = std::make_unique<WorkerPool>(kWaitingThreads);
  app.workspace_pool->post([workspace = app.workspace]() mutable {
    workspace::workspace_start_task(workspace);
    workspace.reset();
  });
  // Containers of this workspace's views whose program was killed mid-run.
  app.workspace_pool->post([options = views::view_runner_options(ws)] {
    views::remove_leftover_view_containers(options);
  });

  app.desktop = std::make_unique<DesktopState>(DesktopData{std::move(opened.connection), std::move(opened.library),
                                                           opened.app_data, std::move(opened.bi_store), nullptr,
                                                           std::move(options.web_addresses)});
  app.windows = std::make_unique<WindowHost>(*app.shell);
  // The main window's configuration was checked at step 1; opened again it
  // shows the mode the workspace keeps now.
  auto main_window = [main = main_config, workspace = app.workspace] {
    auto spec = main_window_spec(main);
    apply_workspace_background(spec, *workspace);
    return spec;
  };
  app.services = std::make_unique<ShellServices>(ShellServices{*app.windows, *app.desktop, app.workspace, main_window});
  CommandBodies bodies;
  add_app_commands(bodies, *app.services);
  add_workspace_commands(bodies, *app.services);
  add_service_commands(bodies, *app.desktop);
  app.bi_windows = std::make_unique<ShellBiWindows>(*app.shell, *app.windows);
  app.bi.reset(new BiServices{
      .desktop = *app.desktop,
      .windows = *app.bi_windows,
      .sign_in = options.bi_sign_in,
      // Automatic sign-ins wait for the BI turn and the desktop lock: the
      // waiting pool, never the main thread.
      .spawn = [&app](std::function<void()> work) { app.waiting_pool->post(std::move(work)); },
  });
  add_bi_commands(bodies, *app.bi);
  add_sync_commands(bodies, *app.desktop,
                    [&app](const shell::DialogRequest& request) { return app.windows->choose(request); });
  bodies.run = [&app](Lane lane, std::function<void()> work) {
    switch (lane) {
      case Lane::desktop: return app.desktop_pool->post(std::move(work));
      case Lane::workspace: return app.workspace_pool->post(std::move(work));
      case Lane::waiting: return app.waiting_pool->post(std::move(work));
    }
  };
  auto commands = CommandTable::make(std::move(bodies));
  if (!commands) return fail(commands.error());
  app.commands.emplace(std::move(*commands));

  if (switches.pohoda) {
    if (shell::Window* window = app.shell->window("main")) {
      auto address = pohoda_view_address(window->address());
      if (!address) return fail(main_window_address_unreadable());
      window->navigate(*address);
    }
  }
  return {};
}

}  // namespace

int run_application(std::span<const char* const> arguments, StartOptions options) {
  const EnvLookup env = process_environment();
  const StartSwitches switches = scan_switches(arguments);
  if (switches.connector_shutdown) {
    run_connector_shutdown(env, options.resources);
    return 0;
  }

  const ApplicationContext context = build_application_context_on_thread(options.frontend);
  if (auto app_data = application_data_folder(env, context.config.identifier)) {
    options.shell.website_data_folder = *app_data / "webview";
  }

  // Declared before the program it serves, so it outlives the shell that
  // hands it calls.
  RunningApp* running = nullptr;
  StartGate gate([&running, &context](shell::Invocation&& call, nlohmann::json&& args) {
    route_invocation(*running->shell, context, *running->commands, std::move(call), std::move(args));
  });
  RunningApp app;
  running = &app;
  app.shell = shell::Shell::create(std::move(options.shell));
  if (!app.shell) fail_start("no display is available.");
  app.shell->register_scheme(std::string(kAppScheme), [&context](const shell::SchemeRequest& request) {
    return shell::serve_frontend(context.frontend_folder, request.uri, context.config.security.csp);
  });
  // Without an override the pages come from the workspace, once it is open
  // (404 before). The scheme is served on this thread, which also sets
  // `app.workspace` once it is open, so it is read here without a lock.
  ModulePageSource pages = options.module_pages;
  if (!pages) {
    pages = [&app](std::string_view path) -> Result<std::string> {
      if (!app.workspace) return fail(workspace::module_page_missing());
      return workspace::serve_module_page(*app.workspace, path);
    };
  }
  app.shell->register_scheme(std::string(kModuleScheme),
                             [pages = std::move(pages)](const shell::SchemeRequest& request) {
                               return serve_module_scheme(request.uri, pages);
                             });
  app.shell->register_scheme(std::string(kViewScheme), [](const shell::SchemeRequest& request) {
    return serve_view_scheme(request.uri);
  });
  app.shell->set_invocation_handler([&gate](shell::Invocation&& call, nlohmann::json&& args) {
    gate.admit(std::move(call), std::move(args));
  });

  if (auto shown = open_main_window(app, context, env); !shown) fail_start(shown.error().message);
  // The window paints while the workspace opens on a thread of its own; the
  // pages' calls wait at the gate until the set-up has finished on the main
  // thread. Closing every window first ends the loop: the opened state is
  // then dropped on the opening thread.
  std::thread opener([&] {
    auto opened = open_state(context, switches, options, env);
    (void)app.shell->call_on_main([&](shell::Shell&) {
      if (!opened) fail_start(opened.error().message);
      if (auto ready = finish_setup(app, std::move(*opened), switches, options, *context.window("main")); !ready) {
        fail_start(ready.error().message);
      }
      gate.open();
    });
  });
  app.shell->run();
  opener.join();
  return 0;
}

}  // namespace tesmora::desktop
