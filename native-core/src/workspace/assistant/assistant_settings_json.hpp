// The assistant's outside addresses and extra trust read from a JSON object,
// for the programs that run the assistant against loopback fakes: the test
// flavour of the desktop program and the review server. The shipped program
// never reads it. Form (every member optional, each a text):
//   {"account_service": "<base address of the OpenAI account service>",
//    "openai_api": "<base address of the OpenAI API>",
//    "huggingface_router": "<base address of the Hugging Face router>",
//    "mail_mcp": "<address of the mail service's MCP endpoint>",
//    "crm": "<base address of the CRM; lists live below /rest/>",
//    "registered_client_prefix": "<how registered client ids begin>",
//    "ca_file": "<PEM file trusted besides the system's roots>"}
// A missing member keeps the default of AssistantSettings; other members
// are refused, so a misspelt name does not silently leave a default.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/assistant/assistant_settings.hpp"

namespace tesmora::workspace::assistant {

// The settings `value` describes over the defaults. Error
// `assistant_settings` when `value` is not an object, a member is not
// text, or a member is unknown.
[[nodiscard]] Result<AssistantSettings> read_assistant_settings_json(const nlohmann::json& value);

}  // namespace tesmora::workspace::assistant
