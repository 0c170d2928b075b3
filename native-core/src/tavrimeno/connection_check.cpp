/*
 * Checks a signed-in connection against the service and signs it out, both working on the caller's
 * TavrimenoConnection. The check probes first, so no token is sent before the service has
 * confirmed the environment; it then renews a session close to expiry and fetches the profile. The
 * first failing step ends the check with its own error. A refused profile request also goes
 * through logout_request().
 */
#include "tavrimeno/connection_check.hpp"

#include <chrono>

namespace tesmora::tavrimeno {

namespace {

constexpr auto kRefreshMargin = std::chrono::seconds(30);

// Tells a refusal from failures such as a timeout, which leave the session in place for another
// check.
bool refused_session(const ConnectError& error) {
  return error == errors::unauthorized() || error == errors::forbidden();
}

// Whole milliseconds since `start`, 0 when the clock reads earlier.
std::uint64_t elapsed_ms(ServiceClock::time_point start, ServiceClock::time_point now) {
  // A negative count cast to unsigned would come out as a huge latency.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

ConnectResult<Health> probe_api_request(TavrimenoConnection& connection, Environment environment) {
  auto health = send_api_request(
      connection, environment, {.method = http::Method::get, .path = "/health"}, &read_health_json);
  if (!health) return std::unexpected(health.error());
  // An unhealthy status or an empty version gives the same mismatch error as a wrong environment.
  if (health->status != "healthy" || health->version.empty() ||
      health->environment != environment) {
    return std::unexpected(errors::environment_mismatch());
  }
  return health;
}

// The check's steps, in order: probe, refresh when due, profile. Each step
// leaves the connection as the state table of the sign-in design says: only
// a refused refresh drops the session, only a refused profile request signs
// out, and only success replaces the profile.
ConnectResult<ConnectionReport> check_connection_request(TavrimenoConnection& connection) {
  const auto start = connection.settings.now();
  if (!connection.session) return std::unexpected(errors::not_signed_in());
  // Copied, because the session may be replaced below while later steps still need the value.
  const Environment environment = connection.session->environment;

  auto health = probe_api_request(connection, environment);
  if (!health) return std::unexpected(health.error());

  // With 30 seconds or less left the session is renewed: at 12:00:00 one expiring at 12:00:30 is
  // refreshed, one expiring at 12:00:31 is used as it is.
  if (connection.session->expires_at <= connection.settings.now() + kRefreshMargin) {
    const SecretString body = refresh_token_body(connection.session->refresh_token.view());
    auto pair = send_api_request(
        connection, environment,
        {.method = http::Method::post, .path = "/auth/refresh", .json_body = &body},
        &read_token_pair_json);
    if (!pair) {
      // Unlike a refused profile request, this sends no logout and leaves the stored profile.
      if (refused_session(pair.error())) connection.session.reset();
      return std::unexpected(pair.error());
    }
    auto renewed = session_from_tokens(std::move(*pair), environment, connection.settings.now());
    if (!renewed) return std::unexpected(renewed.error());
    connection.session = std::move(*renewed);
  }

  auto profile = send_api_request(connection, environment,
                                  {.method = http::Method::get,
                                   .path = "/auth/me",
                                   .access_token = &connection.session->access_token},
                                  &read_profile_json);
  if (!profile) {
    // The logout's outcome is ignored; the caller gets the refusal itself.
    if (refused_session(profile.error())) logout_request(connection);
    return std::unexpected(profile.error());
  }
  if (profile->user_id.empty() || profile->workspace_id.empty()) {
    return std::unexpected(errors::invalid_response());
  }
  // Copied, since the report below takes the original by move.
  connection.profile = *profile;
  const std::uint64_t latency_ms = elapsed_ms(start, connection.settings.now());
  return ConnectionReport{environment, std::string(api_base(connection, environment)),
                          std::move(health->version), latency_ms, std::move(*profile)};
}

// Clears the local state before the request, so the connection is signed out even when the service
// cannot be reached. False means only that the service did not confirm with a 2xx status.
bool logout_request(TavrimenoConnection& connection) {
  connection.profile.reset();
  connection.pending_challenge.reset();
  connection.pending_login.reset();
  std::optional<Session> session = std::move(connection.session);
  // A moved-from optional still counts as holding a value, so it must be reset explicitly.
  connection.session.reset();
  if (!session) return true;
  const SecretString body = refresh_token_body(session->refresh_token.view());
  const auto status = send_api_status(connection, session->environment,
                                      {.method = http::Method::post,
                                       .path = "/auth/logout",
                                       .access_token = &session->access_token,
                                       .json_body = &body});
  return status && *status >= 200 && *status <= 299;
}

}  // namespace tesmora::tavrimeno
