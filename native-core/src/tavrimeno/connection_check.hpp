// Verifying and ending a connection's sign-in: the API probe, the account
// check (which is also the only place a session is renewed) and sign-out.
// The caller holds the connection's lock for the whole call (see
// service_connection.hpp); requests go out one after another.
#pragma once

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/page_results.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::tavrimeno {

// GET /health of `environment`, accepted only when status is exactly
// "healthy", version is not empty and the environment is the one asked for
// (else environment_mismatch). Uses only the connection's client. Errors:
// those of send_api_request, environment_mismatch.
[[nodiscard]] ConnectResult<Health> probe_api_request(TavrimenoConnection& connection,
                                                      Environment environment);

// The account check: probe, refresh when the session expires within 30 s,
// GET /auth/me, store the profile, measure the latency. Errors:
// not_signed_in without a session (no request); the probe's, the refresh's
// and the profile request's failures; invalid_response for a profile with an
// empty user_id or workspace_id. A refresh refused with unauthorized or
// forbidden drops the session (the profile stays); a profile request refused
// that way signs the connection out. Other failures change nothing.
[[nodiscard]] ConnectResult<ConnectionReport> check_connection_request(
    TavrimenoConnection& connection);

// Signs out: drops the profile, the pending challenge, the pending login and
// the session at once, then asks the service to revoke the session. True when
// there was no session or the service answered 2xx; false otherwise. Never
// fails; the connection is signed out either way.
bool logout_request(TavrimenoConnection& connection);

}  // namespace tesmora::tavrimeno
