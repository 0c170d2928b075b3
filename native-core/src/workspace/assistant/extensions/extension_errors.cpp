/*
 * Pairs an error code with the sentence the user reads, once for each failure the extension
 * requests and reads can report. The functions hold no state and send nothing; callers wrap the
 * returned value in fail(). Several functions share a code and differ only in their text, so code
 * that branches on the error code cannot tell those cases apart. A changed code therefore affects
 * whoever matches on it, while a changed sentence affects only what is shown.
 */
#include "workspace/assistant/extensions/extension_errors.hpp"

#include <string>

namespace tesmora::workspace::assistant::extensions {

Error invalid_origin() {
  return Error::make("invalid_origin",
                     "Enter this service's HTTPS origin, without a path, query, or embedded credentials.");
}

// The label is placed in the sentence unaltered, so it has to be a bare noun that reads well
// there: "website" gives "Choose a valid website."
Error invalid_selection(std::string_view label) {
  std::string message = "Choose a valid ";
  message.append(label);
  message.append(".");
  return Error::make("invalid_selection", message);
}

// read_service_reply returns this when a 2xx body does not parse, for example an HTML page sent
// with status 200.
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

// The code is service_auth, which service_no_session uses too: there the sign-in reply was
// unusable, here the credential itself was refused.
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

// This is the fallback of status_error, so it has to stay true for unlike statuses, such as 500
// and 503.
Error service_unavailable() {
  return Error::make("service_unavailable",
                     "The service could not complete this read. Open it directly or try again.");
}

// Both branches carry the same code; only the text says whose reads are in the way.
// read_extension_service passes true when the permit was refused with key_full, meaning that this
// space's own connection has used up its permits.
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

Error invalid_service_token() { return Error::make("invalid_token", "Enter this service's API token."); }

Error invalid_auth_choice() { return Error::make("invalid_auth", "Choose an API token or service sign-in."); }

Error service_login_missing() { return Error::make("invalid_auth", "Enter your service username and password."); }

Error unknown_tavrimeno_connection() {
  return Error::make("invalid_connection", "Choose an available Tavrimeno connection.");
}

// Returned when the vault has no entry under the connection key. service_needs_reconnect has the
// same code but means that an entry exists and its text does not parse.
Error service_not_connected() {
  return Error::make("connection_not_configured", "Connect this service in the selected space first.");
}

// A read gets this only after a saved connection was found and a credential obtained; an id with
// nothing saved ends earlier, in service_not_connected.
Error unknown_service_connection() { return Error::make("invalid_connection", "Choose an available connection."); }

Error service_needs_reconnect() { return Error::make("connection_not_configured", "Reconnect this service."); }

Error plane_resource_unknown() { return Error::make("read_only", "Choose projects or tasks."); }

// For Plane issues the cursor is checked after the states request, so one request may already have
// been made when this is returned.
Error invalid_page_cursor() {
  return Error::make("invalid_cursor", "Choose the next page from the current selection.");
}

// Shares its code with chart_query_not_saved, which instead answers a 400 reply that names the
// query context.
Error chart_query_not_rebuildable() {
  return Error::make("chart_query_not_saved",
                     "This chart needs a saved query context. Open the selected chart in Superset and save it once, "
                     "then read its data again.");
}

Error chart_result_incomplete() {
  return Error::make("chart_unavailable",
                     "Superset did not return one complete chart result. Open the original chart to review it.");
}

Error chart_query_failed() {
  return Error::make("chart_unavailable",
                     "Superset could not read this chart's query. Open the original chart to review it.");
}

Error chart_id_missing() { return Error::make("invalid_selection", "Choose a chart ID from your charts."); }

Error superset_resource_unknown() {
  return Error::make("read_only", "Choose dashboards, charts, or saved chart data.");
}

Error umami_resource_unknown() { return Error::make("read_only", "Choose websites, traffic, pages, or referrers."); }

Error invalid_period_choice() { return Error::make("invalid_period", "Choose 1, 7, or 30 days."); }

}  // namespace tesmora::workspace::assistant::extensions
