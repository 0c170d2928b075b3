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

}  // namespace tesmora::workspace::assistant::extensions
