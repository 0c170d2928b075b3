#include "workspace/assistant/extensions/extension_errors.hpp"

#include <string>

namespace tesmora::workspace::assistant::extensions {

Error invalid_origin() {
  return Error::make("invalid_origin",
                     "Enter this service's HTTPS origin, without a path, query, or embedded credentials.");
}

Error invalid_selection(std::string_view label) {
  std::string message = "Choose a valid ";
  message.append(label);
  message.append(".");
  return Error::make("invalid_selection", message);
}

Error service_response() {
  return Error::make("service_response", "The service did not return supported JSON.");
}

Error chart_query_not_saved() {
  return Error::make("chart_query_not_saved",
                     "This chart has no saved query context. Open the selected chart in Superset and save it once, "
                     "then read its data again.");
}

Error service_selection() {
  return Error::make("service_selection",
                     "The service could not read this selection. Check the selected resource and its service "
                     "settings.");
}

Error service_rejected() {
  return Error::make("service_auth", "The service rejected this sign-in. Reconnect with a current credential.");
}

Error service_forbidden() {
  return Error::make("service_forbidden", "This account cannot read the selection. Check its service permissions.");
}

Error service_not_found() {
  return Error::make("service_not_found", "The selected resource or API is unavailable on this service.");
}

Error service_rate_limit() {
  return Error::make("service_rate_limit", "The service is limiting requests. Wait before reading again.");
}

Error service_unavailable() {
  return Error::make("service_unavailable",
                     "The service could not complete this read. Open it directly or try again.");
}

Error service_busy(bool this_service) {
  if (this_service) {
    return Error::make("service_busy",
                       "Tesmora is still waiting for this service to answer earlier reads. Try again when they "
                       "finish.");
  }
  return Error::make("service_busy",
                     "Tesmora is still waiting for other services to answer earlier reads. Try again when they "
                     "finish.");
}

Error two_factor_required() {
  return Error::make("two_factor_required",
                     "This account requires two-factor sign-in. Use a service API token for this connection.");
}

Error service_no_session() {
  return Error::make("service_auth",
                     "The service did not return a usable session. Check its authentication settings.");
}

}  // namespace tesmora::workspace::assistant::extensions
