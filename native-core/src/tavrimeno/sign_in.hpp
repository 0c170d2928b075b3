// Signing in with e-mail, password and, when the service asks for it, the
// code it sent by SMS. The caller holds the connection's lock for the whole
// call (see service_connection.hpp). No e-mail, password or code is kept
// after a call ends; the password and code buffers are the caller's and are
// only read.
#pragma once

#include <string_view>

#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/page_results.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::tavrimeno {

// Signs out whatever the connection holds (always, before any check), checks
// the input (e-mail trimmed of Unicode white space and not empty, at most 320
// bytes before trimming; password 1 to 1024 bytes, never trimmed), probes
// the environment and posts the login. Answers mfa_required (the challenge is
// kept with `environment`) or, without a second factor, exchanges the ticket.
// Errors: invalid_input; the probe's; the login request's; invalid_response
// for an answer without the challenge id or ticket it needs; those of
// exchange_ticket().
[[nodiscard]] ConnectResult<LoginOutcome> sign_in_request(TavrimenoConnection& connection,
                                                          Environment environment,
                                                          std::string_view email,
                                                          std::string_view password);

// Checks `code` (4 to 10 ASCII digits, first, also without a challenge), then
// posts it with the pending challenge. A failure before a ticket arrives
// keeps the challenge; a ticket drops it and is exchanged. Errors:
// invalid_code; not_signed_in without a pending challenge; the request's;
// those of exchange_ticket().
[[nodiscard]] ConnectResult<LoginOutcome> verify_mfa_request(TavrimenoConnection& connection,
                                                             std::string_view code);

// Asks for a new SMS code; the pending challenge takes the new id (its
// environment stays). Errors: not_signed_in without a pending challenge; the
// request's; invalid_response for an empty new id. Failures change nothing.
[[nodiscard]] ConnectResult<LoginOutcome> resend_mfa_request(TavrimenoConnection& connection);

// Exchanges `ticket` for a session in `environment`, stores it (dropping the
// pending challenge) and runs the connection check; when the check fails the
// new session is signed out again and the check's failure is answered.
[[nodiscard]] ConnectResult<LoginOutcome> exchange_ticket(TavrimenoConnection& connection,
                                                          std::string_view ticket,
                                                          Environment environment);

}  // namespace tesmora::tavrimeno
