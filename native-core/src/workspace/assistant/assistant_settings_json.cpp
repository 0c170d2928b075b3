/*
 * Turns a JSON object into assistant settings by starting from the defaults and overwriting one
 * field per member. The first bad member ends the read with an error, and the fields filled so far
 * are dropped. Texts are stored as they come, so an empty one still replaces its default.
 */
#include "workspace/assistant/assistant_settings_json.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "workspace/assistant/assistant_errors.hpp"

namespace tesmora::workspace::assistant {

Result<AssistantSettings> read_assistant_settings_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(settings_not_object());
  AssistantSettings settings;
  for (const auto& [name, member] : value.items()) {
    // Runs before the name is looked at, so an unknown member holding 5 is reported as not text.
    if (!member.is_string()) return fail(settings_member_not_text(name));
    const std::string& text = member.get_ref<const std::string&>();
    if (name == "account_service") {
      settings.account_service_url = text;
    } else if (name == "openai_api") {
      settings.openai_api_url = text;
    } else if (name == "huggingface_router") {
      settings.huggingface_router_url = text;
    } else if (name == "mail_mcp") {
      settings.mail_mcp_url = text;
    } else if (name == "crm") {
      settings.crm_base_url = text;
    } else if (name == "registered_client_prefix") {
      settings.registered_client_prefix = text;
    } else if (name == "ca_file") {
      settings.extra_ca_file = text;
    } else {
      return fail(settings_member_unknown(name));
    }
  }
  return settings;
}

}  // namespace tesmora::workspace::assistant
