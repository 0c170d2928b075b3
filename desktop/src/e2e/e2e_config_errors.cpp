/*
 * Puts the shared code and opening text around each reason, so callers pick a function and write
 * no message themselves.
 */
#include "e2e/e2e_config_errors.hpp"

#include <string>

namespace tesmora::desktop {

namespace {

Error config_error(std::string_view why) {
  return Error::make("e2e_config", std::string("The test settings are not valid: ") + std::string(why));
}

}  // namespace

Error e2e_config_not_object() { return config_error("not a JSON object."); }

// Only the bare key reaches the message: a wrong "ca_file" reads "ca_file must be text." whether
// it stood under tavrimeno or bi.
Error e2e_config_member_not_text(std::string_view key) { return config_error(std::string(key) + " must be text."); }

Error e2e_tavrimeno_not_object() { return config_error("tavrimeno must be an object."); }

Error e2e_bi_not_object() { return config_error("bi must be an object."); }

Error e2e_assistant_invalid() { return config_error("assistant must be an object of text settings."); }

Error e2e_dialogs_replaced() { return config_error("dialogs is replaced by dialog_answers, a file each test fills."); }

Error e2e_config_unreadable() { return config_error("the file named by TESMORA_E2E_CONFIG cannot be read."); }

}  // namespace tesmora::desktop
