// The errors of the POHODA mServer connection (its address, login, status request and requests),
// one function per error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// The address.

// An address that does not read as an http URL: "pohoda_address".
Error mserver_address_unreadable();
// An address of another scheme or with login details, a path, a query or a fragment:
// "pohoda_address".
Error mserver_address_not_plain();
// A host name that resolves to nothing: "pohoda_unreachable".
Error mserver_host_not_found();
// An address outside this computer, the private ranges and VPNs: "pohoda_local_required".
Error mserver_address_not_local();

// The login.

// A username or password over its limit, or a username holding ":" or a line break: "pohoda_login".
Error mserver_login_invalid();
// A password without a username: "pohoda_login".
Error mserver_username_missing();

// The status request.

// The request could not be made or sent at all: "pohoda_unreachable".
Error mserver_connection_unprepared();
// The mServer did not answer: "pohoda_unreachable".
Error mserver_no_response();
// The status answer broke off: "pohoda_unreachable".
Error mserver_response_interrupted();
// A 3xx answer: "pohoda_redirect".
Error mserver_redirected();
// A 401 or 403 answer: "pohoda_login".
Error mserver_login_refused();
// Any other answer than 200: "pohoda_unavailable".
Error mserver_error_status();
// A 200 answer over the body limit: "pohoda_status".
Error mserver_status_too_long();
// A 200 answer whose root is not the mServer status: "pohoda_xml".
Error mserver_not_a_status_document();
// A status other than working or idle: "pohoda_xml".
Error mserver_not_running();

// The requests.

// Discovery found no mServer at the saved or default address: "pohoda_not_found".
Error pohoda_api_not_found();
// No such mServer path: "pohoda_action".
Error mserver_action_unknown();

}  // namespace tesmora::workspace
