// The errors of the test build's settings file, all "e2e_config" with the
// text "The test settings are not valid: " and the reason, each reason
// written once.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::desktop {

Error e2e_config_not_object();                         // the text is not a JSON object
Error e2e_config_member_not_text(std::string_view key);  // member `key` is not text
Error e2e_tavrimeno_not_object();                       // "tavrimeno" is not an object
Error e2e_bi_not_object();                              // "bi" is not an object
Error e2e_assistant_invalid();                          // "assistant" is not an object of text settings
Error e2e_dialogs_replaced();                           // the retired "dialogs" member is present
Error e2e_config_unreadable();                          // the file TESMORA_E2E_CONFIG names cannot be read

}  // namespace tesmora::desktop
