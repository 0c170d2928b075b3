// Entry of `tesmora` and of its test flavour `tesmora-e2e` (built with
// TESMORA_E2E): hands the program what it serves and runs it.
//
// The test flavour also allows WebKit automation, reads TESMORA_E2E_CONFIG
// and takes three options of its own: --e2e-frontend=<folder> (the front end
// to serve), --e2e-resources=<folder> (in place of the shipped resources)
// and --e2e-module-pages=<folder> (module pages to serve before any
// interface module is installed). With TESMORA_E2E_LATENESS_LOG set it logs
// the main thread's lateness to that file (e2e/main_thread_lateness.hpp);
// with TESMORA_E2E_WEBSITE_DATA=1 its web views keep their website data on
// disk as the shipped program does (in memory otherwise).
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "platform/allocator.hpp"
#include "shell/shell.hpp"
#include "startup/run_application.hpp"
#ifdef TESMORA_E2E
#include "e2e/dialog_answer_file.hpp"
#include "e2e/e2e_config.hpp"
#include "e2e/main_thread_lateness.hpp"
#endif

namespace {

using namespace tesmora;

#ifdef TESMORA_E2E
std::string option_value(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::string(arg.substr(name.size() + 1));
    }
  }
  return {};
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts (see allocator.hpp).
  (void)tesmora::platform::tune_allocator();
  shell::set_engine_environment();
  desktop::StartOptions options;
  options.frontend = TESMORA_FRONTEND_DIR;
  options.resources = TESMORA_RESOURCE_DIR;

#ifdef TESMORA_E2E
  if (auto folder = option_value(argc, argv, "--e2e-frontend"); !folder.empty()) options.frontend = folder;
  if (auto folder = option_value(argc, argv, "--e2e-resources"); !folder.empty()) options.resources = folder;
  if (auto folder = option_value(argc, argv, "--e2e-module-pages"); !folder.empty()) {
    options.module_pages = desktop::module_pages_from_folder(folder);
  }
  auto settings = desktop::load_e2e_config();
  if (!settings) {
    std::fprintf(stderr, "Could not start Tesmora: %s\n", settings.error().message.c_str());
    return 101;
  }
  options.shell.automation = true;
  if (settings->dialog_answers) {
    options.shell.scripted_dialogs = [file = *settings->dialog_answers] { return desktop::take_dialog_answer(file); };
  }
  options.shell.browser_log = settings->browser_log;
  options.shell.application_extra_ca = settings->tavrimeno_ca_file;
  if (settings->tavrimeno_sandbox) options.service.sandbox_base = *settings->tavrimeno_sandbox;
  if (settings->tavrimeno_production) options.service.production_base = *settings->tavrimeno_production;
  options.service.extra_ca_file = settings->tavrimeno_ca_file;
  options.bi_sign_in.extra_ca_file = settings->bi_ca_file;
  if (settings->web_sandbox) options.web_addresses.sandbox = *settings->web_sandbox;
  if (settings->web_production) options.web_addresses.production = *settings->web_production;
  if (settings->assistant) options.assistant = *settings->assistant;
  if (const char* keep = std::getenv("TESMORA_E2E_WEBSITE_DATA"); keep && std::string_view(keep) == "1") {
    options.shell.automation_keeps_website_data = true;
  }
  if (const char* log = std::getenv("TESMORA_E2E_LATENESS_LOG"); log && *log) {
    desktop::start_main_thread_lateness_log(log);
  }
#endif

  const std::span<const char* const> arguments(const_cast<const char* const*>(argv),
                                               static_cast<std::size_t>(argc));
  return desktop::run_application(arguments, std::move(options));
}
