// The credential an extension read presents: the saved API token of a token
// connection, or a session token got by signing in to the service with the
// saved user name and password at that moment. No session is kept: every
// call signs in again, refresh tokens are never used and no sign-out is sent.
//
// Blocks the calling thread; holds no lock.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "workspace/assistant/extensions/service_request.hpp"

namespace tesmora::workspace::assistant::extensions {

// The credential of `connection` (a parsed saved connection) for the
// service `service_id`:
//   - "auth" is the text "token": the "token" member as text ("" when it is
//     missing or not a text); nothing is sent;
//   - otherwise a POST of the compact JSON body below (keys ascending,
//     "username" and "password" copied whatever their type, null when
//     missing), the client's time-out, no credential header, read with read_service_reply:
//       umami     "api/auth/login"         {"password","username"}
//                                          -> member "token"
//       superset  "api/v1/security/login"  {"password","provider":"db",
//                                           "refresh":false,"username"}
//                                          -> member "access_token"
// Errors: invalid_origin; provider_network; those of read_service_reply
// (a refused password is the 401 service_auth); two_factor_required when
// the reply's "requiresTwoFactor" is the JSON value true, even beside a
// token; service_auth "The service did not return a usable session. ..."
// when the token member is missing, empty or not a text, and for a service
// that has no sign-in (nothing is sent then).
[[nodiscard]] Result<SecretString> service_session_token(ServiceClient client, std::string_view service_id,
                                                         const nlohmann::json& connection);

}  // namespace tesmora::workspace::assistant::extensions
