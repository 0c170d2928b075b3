// The program: the argument scan, the connector shutdown mode, the shell's
// build, the set-up that opens the workspace (on a thread of its own while
// the main window already shows) and registers the shared states, and the
// event loop. Called on the main thread.
#pragma once

#include <filesystem>
#include <span>

#include "apps/app_library.hpp"
#include "bi/sign_in.hpp"
#include "module_scheme.hpp"
#include "shell/shell.hpp"
#include "tavrimeno/service_connection.hpp"
#include "workspace/assistant/assistant_settings.hpp"

namespace tesmora::desktop {

// What the entry hands the program. The shipped program fixes these at
// build time; the test flavour fills some from its test settings.
struct StartOptions {
  std::filesystem::path frontend;   // the built front end
  std::filesystem::path resources;  // pohoda-publisher.json, provider-publishers.json, connectors.json
  // Module pages; none: the open workspace's installed interface versions
  // (tests and review flavours name a folder of plain pages instead).
  ModulePageSource module_pages;
  shell::ShellOptions shell;
  tavrimeno::ServiceSettings service;
  WebWorkspaceAddresses web_addresses;
  // The BI sign-in's client: the system's roots only in the shipped program.
  bi::BiClientSettings bi_sign_in;
  // The assistant's outside parties: the public ones in the shipped program.
  workspace::assistant::AssistantSettings assistant;
};

// Runs the program and answers its exit status (0) when the event loop or
// the shutdown mode has ended. A start that fails writes "Could not start
// Tesmora: " and the reason to standard error and ends the process with
// status 101.
int run_application(std::span<const char* const> arguments, StartOptions options);

}  // namespace tesmora::desktop
