/*
 * Builds the test settings in one pass from environment variable to file text to JSON object to
 * typed members. Reading stops at the first member that fails, so a caller gets either a complete
 * configuration or one error, never a half-filled one. Members left out stay unset, which lets the
 * caller keep its own defaults for them. Apart from the retired "dialogs", unknown top-level
 * members are ignored.
 */
#include "e2e/e2e_config.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "e2e/e2e_config_errors.hpp"
#include "workspace/assistant/assistant_settings_json.hpp"
#include "workspace/module_pages/module_page_files.hpp"

namespace tesmora::desktop {
namespace {

// Reads the optional string member `key` of `object` into `out`.
Result<void> read_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  // A missing key succeeds and leaves `out` untouched, while a key that is present with null
  // fails, because null is not a string.
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_string()) return fail(e2e_config_member_not_text(key));
  out = it->get<std::string>();
  return {};
}

}  // namespace

Result<E2eConfig> parse_e2e_config(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail(e2e_config_not_object());
  E2eConfig config;
  if (auto it = value.find("tavrimeno"); it != value.end()) {
    if (!it->is_object()) return fail(e2e_tavrimeno_not_object());
    // read_text fills only optional strings, so a path member goes through a local one and is
    // assigned only when it was given.
    std::optional<std::string> ca_file;
    if (auto r = read_text(*it, "sandbox", config.tavrimeno_sandbox); !r) return fail(r.error());
    if (auto r = read_text(*it, "production", config.tavrimeno_production); !r) return fail(r.error());
    if (auto r = read_text(*it, "web_sandbox", config.web_sandbox); !r) return fail(r.error());
    if (auto r = read_text(*it, "web_production", config.web_production); !r) return fail(r.error());
    if (auto r = read_text(*it, "ca_file", ca_file); !r) return fail(r.error());
    if (ca_file) config.tavrimeno_ca_file = *ca_file;
  }
  if (auto it = value.find("bi"); it != value.end()) {
    if (!it->is_object()) return fail(e2e_bi_not_object());
    std::optional<std::string> ca_file;
    if (auto r = read_text(*it, "ca_file", ca_file); !r) return fail(r.error());
    if (ca_file) config.bi_ca_file = *ca_file;
  }
  if (auto it = value.find("assistant"); it != value.end()) {
    auto settings = workspace::assistant::read_assistant_settings_json(*it);
    // The reader's own error is dropped here; the caller sees only the general assistant message.
    if (!settings) return fail(e2e_assistant_invalid());
    config.assistant = std::move(*settings);
  }
  // One list of answers for the whole run would let one test take another's.
  if (value.contains("dialogs")) return fail(e2e_dialogs_replaced());
  std::optional<std::string> dialog_answers;
  if (auto r = read_text(value, "dialog_answers", dialog_answers); !r) return fail(r.error());
  if (dialog_answers) config.dialog_answers = *dialog_answers;
  std::optional<std::string> browser_log;
  if (auto r = read_text(value, "browser_log", browser_log); !r) return fail(r.error());
  if (browser_log) config.browser_log = *browser_log;
  return config;
}

Result<E2eConfig> load_e2e_config() {
  const char* file = std::getenv("TESMORA_E2E_CONFIG");
  // An unset and an empty variable both mean no settings, so no file is opened and every member
  // stays unset.
  if (file == nullptr || *file == '\0') return E2eConfig{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(e2e_config_unreadable());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(e2e_config_unreadable());
  return parse_e2e_config(text);
}

ModulePageSource module_pages_from_folder(std::filesystem::path folder) {
  // The closure owns its copy of the folder, so it can outlive this call; each request goes to
  // read_module_page_file again, with nothing cached here.
  return [folder = std::move(folder)](std::string_view path) {
    return workspace::read_module_page_file(folder, path);
  };
}

}  // namespace tesmora::desktop
