// Entry of `tesmora` and of its test flavour `tesmora-e2e` (built with
// TESMORA_E2E): builds the application context, the shell with its two
// schemes and the command bridge, opens the main window and runs the event
// loop until the last window is gone.
//
// The test flavour also allows WebKit automation, reads TESMORA_E2E_CONFIG
// and takes two options of its own: --e2e-frontend=<folder> (the front end
// to serve) and --e2e-module-pages=<folder> (module pages to serve before
// any interface module is installed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge_router.hpp"
#include "config/app_context.hpp"
#include "module_scheme.hpp"
#include "shell/frontend_files.hpp"
#include "shell/shell.hpp"
#ifdef TESMORA_E2E
#include "e2e/e2e_config.hpp"
#endif

namespace {

using namespace tesmora;

[[noreturn]] void fail_start(std::string_view why) {
  std::fprintf(stderr, "Could not start Tesmora: %.*s\n", static_cast<int>(why.size()), why.data());
  std::exit(101);
}

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
std::filesystem::path application_data_folder(std::string_view identifier) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return std::filesystem::path(data) / identifier;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local/share" / identifier;
}

std::string option_value(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::string(arg.substr(name.size() + 1));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path frontend = TESMORA_FRONTEND_DIR;
  desktop::ModulePageSource module_pages = [](std::string_view) -> Result<std::string> {
    // Module pages come from the workspace's interface modules, which this
    // build does not open yet.
    return fail("interface_missing", "Choose an installed provider interface.");
  };
  shell::ShellOptions options;

#ifdef TESMORA_E2E
  if (auto folder = option_value(argc, argv, "--e2e-frontend"); !folder.empty()) frontend = folder;
  if (auto folder = option_value(argc, argv, "--e2e-module-pages"); !folder.empty()) {
    module_pages = desktop::module_pages_from_folder(folder);
  }
  auto settings = desktop::load_e2e_config();
  if (!settings) fail_start(settings.error().message);
  options.automation = true;
  options.dialog_answers = std::move(settings->dialogs);
  options.browser_log = settings->browser_log;
#else
  (void)argc;
  (void)argv;
#endif

  const desktop::ApplicationContext context =
      desktop::build_application_context_on_thread(frontend);
  options.website_data_folder =
      application_data_folder(context.config.identifier) / "webview";

  auto app_shell = shell::Shell::create(std::move(options));
  if (!app_shell) fail_start("no display is available.");

  app_shell->register_scheme(std::string(desktop::kAppScheme),
                             [&context](const shell::SchemeRequest& request) {
                               return shell::serve_frontend(context.frontend_folder, request.uri,
                                                            context.config.security.csp);
                             });
  app_shell->register_scheme(std::string(desktop::kModuleScheme),
                             [&module_pages](const shell::SchemeRequest& request) {
                               return desktop::serve_module_scheme(request.uri, module_pages);
                             });
  shell::Shell& shell_ref = *app_shell;
  app_shell->set_invocation_handler(
      [&shell_ref, &context](shell::Invocation&& call, nlohmann::json&& args) {
        desktop::route_invocation(shell_ref, context, std::move(call), std::move(args));
      });

  const desktop::WindowConfig* main_config = context.window("main");
  if (main_config == nullptr) fail_start("Tesmora's main window is missing from its configuration.");
  shell::WindowSpec spec;
  spec.label = main_config->label;
  spec.url = std::string(desktop::kAppOrigin) + "/" + main_config->url;
  spec.title = main_config->title;
  spec.width = static_cast<int>(main_config->width);
  spec.height = static_cast<int>(main_config->height);
  if (main_config->min_width) spec.min_width = static_cast<int>(*main_config->min_width);
  if (main_config->min_height) spec.min_height = static_cast<int>(*main_config->min_height);
  if (auto color = main_config->background_color) {
    spec.background = shell::Rgba8{color->red, color->green, color->blue, color->alpha};
  }
  spec.resizable = main_config->resizable;
  spec.visible = main_config->visible;
  spec.accept_file_drops = main_config->drag_drop_enabled;
  spec.allow_navigation = [](std::string_view address) { return desktop::allow_navigation(address); };
  if (auto window = app_shell->create_window(spec); !window) fail_start(window.error().message);

  app_shell->run();
  return 0;
}
