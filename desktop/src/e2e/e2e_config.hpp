// Settings of the test flavour `tesmora-e2e`, read from the JSON file named
// by TESMORA_E2E_CONFIG. Every member is optional:
//   {"tavrimeno": {"sandbox": "<https base address>",
//                  "production": "<https base address>",
//                  "web_sandbox": "<https web sign-in page>",
//                  "web_production": "<https web sign-in page>",
//                  "ca_file": "<PEM file trusted in addition>"},
//    "bi": {"ca_file": "<PEM file the BI sign-in trusts in addition>"},
//    "assistant": {<the assistant settings of assistant_settings_json.hpp>},
//    "dialog_answers": "<file of the dialogs' answers, dialog_answer_file.hpp>",
//    "browser_log": "<file>"}
// The shipped program has none of this. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "workspace/assistant/assistant_settings.hpp"
#include "module_scheme.hpp"

namespace tesmora::desktop {

struct E2eConfig {
  std::optional<std::string> tavrimeno_sandbox;
  std::optional<std::string> tavrimeno_production;
  std::optional<std::string> web_sandbox;     // the web workspace's sign-in pages
  std::optional<std::string> web_production;
  std::optional<std::filesystem::path> tavrimeno_ca_file;
  std::optional<std::filesystem::path> bi_ca_file;
  // Where each native dialog takes its answer instead of showing.
  std::optional<std::filesystem::path> dialog_answers;
  std::optional<std::filesystem::path> browser_log;
  // The assistant's outside addresses and trust (the loopback fakes).
  std::optional<workspace::assistant::AssistantSettings> assistant;
};

// The settings in `text`. Error `e2e_config` when it is not JSON, not an
// object, a member has the wrong type, or it lists "dialogs" (replaced by
// the file of "dialog_answers").
[[nodiscard]] Result<E2eConfig> parse_e2e_config(std::string_view text);

// The settings of the file named by TESMORA_E2E_CONFIG; defaults when the
// variable is unset or empty. Error `e2e_config` when the file cannot be
// read or does not parse.
[[nodiscard]] Result<E2eConfig> load_e2e_config();

// Module pages read from `folder`/<module>/<digest>/index.html, for tests
// that need pages before any interface module is installed.
ModulePageSource module_pages_from_folder(std::filesystem::path folder);

}  // namespace tesmora::desktop
