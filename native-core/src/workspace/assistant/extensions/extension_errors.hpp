// The errors of the assistant's extension services (origins, selections,
// service replies and sign-in), one function per code, so each user text is
// written once. The transport errors (provider_network,
// provider_response_size) are the assistant's own, in provider_http.hpp.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::assistant::extensions {

// invalid_origin: a service address, entered or saved, that is not a bare
// HTTPS origin.
Error invalid_origin();
// invalid_selection: "Choose a valid " + label + "."
Error invalid_selection(std::string_view label);

// The reply of a service, by status.
Error service_response();       // success status, body not JSON
Error chart_query_not_saved();  // 400 naming the query context
Error service_selection();      // any other 400
Error service_rejected();       // 401: service_auth, the credential was refused
Error service_forbidden();      // 403
Error service_not_found();      // 404
Error service_rate_limit();     // 429
Error service_unavailable();    // any other status

// service_busy: a read refused while earlier reads still wait; for
// `this_service`, on the same saved connection, else on other services.
Error service_busy(bool this_service);

// The sign-in.
Error two_factor_required();
Error service_no_session();  // service_auth: the sign-in reply held no usable token

// Connections and reads.
Error invalid_service_token();        // invalid_token: a service token of the wrong length or with white space
Error invalid_auth_choice();          // invalid_auth: an `auth` other than token or password
Error service_login_missing();        // invalid_auth: a username or password empty or too long
Error unknown_tavrimeno_connection();  // invalid_connection: a connection to save that no space offers
Error service_not_connected();        // connection_not_configured: no saved connection for the service
Error unknown_service_connection();   // invalid_connection: a read of a service without a reader
Error service_needs_reconnect();      // connection_not_configured: a saved connection that does not read
Error plane_resource_unknown();       // read_only: a Plane resource other than projects or tasks
Error invalid_page_cursor();          // invalid_cursor: a cursor too long or with control characters
Error chart_query_not_rebuildable();  // chart_query_not_saved: no query context can be rebuilt from the chart
Error chart_result_incomplete();      // chart_unavailable: not exactly one chart result
Error chart_query_failed();           // chart_unavailable: the chart's query reported an error
Error chart_id_missing();             // invalid_selection: `chart_id` not a positive integer
Error superset_resource_unknown();    // read_only: an unknown Superset resource
Error umami_resource_unknown();       // read_only: an unknown Umami resource
Error invalid_period_choice();        // invalid_period: a period other than 1, 7 or 30 days

}  // namespace tesmora::workspace::assistant::extensions
