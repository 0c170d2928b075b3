/*
 * Runs the sign-in as a chain of requests that ends in a stored session. sign_in_request() posts
 * the login and either goes straight to exchange_ticket() or leaves a pending challenge on the
 * connection. verify_mfa_request() consumes that challenge and joins the same exchange, while
 * resend_mfa_request() only replaces its id. Between calls the connection's state alone carries
 * the flow, so the latter two need a challenge left by an earlier sign-in.
 */
#include "tavrimeno/sign_in.hpp"

#include "core/text.hpp"
#include "tavrimeno/connection_check.hpp"

namespace tesmora::tavrimeno {

namespace {

bool valid_code(std::string_view code) {
  // Length is checked first, then each character: "0123" passes, while "123" is too short and "12
  // 34" fails on the space.
  if (code.size() < 4 || code.size() > 10) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

ConnectResult<LoginOutcome> sign_in_request(TavrimenoConnection& connection,
                                            Environment environment, std::string_view email,
                                            std::string_view password) {
  // Comes before the input check, so even a refused attempt leaves the connection signed out and
  // no older challenge can be answered by mistake.
  logout_request(connection);

  const std::string_view trimmed = trim_unicode_whitespace(email);
  // The size limit applies to the untrimmed text: a 318-byte address with three spaces around it
  // is 321 bytes and is refused, although the trimmed part would fit.
  if (trimmed.empty() || email.size() > kMaxEmailBytes || password.empty() ||
      password.size() > kMaxPasswordBytes) {
    return std::unexpected(errors::invalid_input());
  }

  // Probing first means the password is not sent when the environment fails its probe.
  auto health = probe_api_request(connection, environment);
  if (!health) return std::unexpected(health.error());

  // The call holds only a pointer to this buffer, so it has to live until the request returns.
  const SecretString body = login_body(trimmed, password);
  auto start =
      send_api_request(connection, environment,
                       {.method = http::Method::post, .path = "/auth/login", .json_body = &body},
                       &read_login_start_json);
  if (!start) return std::unexpected(start.error());

  if (start->mfa_required) {
    if (!start->challenge_id || start->challenge_id->empty()) {
      return std::unexpected(errors::invalid_response());
    }
    // The environment is stored with the id because the code is verified in a later call that is
    // not told where the login began.
    connection.pending_challenge = PendingChallenge{std::move(*start->challenge_id), environment};
    return MfaRequired{std::move(start->phone_hint)};
  }
  if (!start->ticket || start->ticket->empty()) {
    return std::unexpected(errors::invalid_response());
  }
  return exchange_ticket(connection, start->ticket->view(), environment);
}

ConnectResult<LoginOutcome> verify_mfa_request(TavrimenoConnection& connection,
                                               std::string_view code) {
  if (!valid_code(code)) return std::unexpected(errors::invalid_code());
  if (!connection.pending_challenge) return std::unexpected(errors::not_signed_in());
  // Copied because the challenge is reset before the exchange, which still needs the environment.
  const Environment environment = connection.pending_challenge->environment;

  const SecretString body =
      verify_code_body(connection.pending_challenge->challenge_id.view(), code);
  auto ticket = send_api_request(
      connection, environment,
      {.method = http::Method::post, .path = "/auth/login/2fa", .json_body = &body},
      &read_ticket_json);
  if (!ticket) return std::unexpected(ticket.error());

  // From here the challenge is spent: if the exchange then fails, the user has to sign in again,
  // not retype the code.
  connection.pending_challenge.reset();
  return exchange_ticket(connection, ticket->ticket.view(), environment);
}

ConnectResult<LoginOutcome> resend_mfa_request(TavrimenoConnection& connection) {
  if (!connection.pending_challenge) return std::unexpected(errors::not_signed_in());
  const Environment environment = connection.pending_challenge->environment;

  const SecretString body = resend_code_body(connection.pending_challenge->challenge_id.view());
  auto resent = send_api_request(
      connection, environment,
      {.method = http::Method::post, .path = "/auth/login/2fa/resend", .json_body = &body},
      &read_resent_json);
  if (!resent) return std::unexpected(resent.error());
  // Checked before the assignment, so the old id stays usable and a stored challenge id is never
  // empty.
  if (resent->challenge_id.empty()) return std::unexpected(errors::invalid_response());

  connection.pending_challenge->challenge_id = std::move(resent->challenge_id);
  return MfaRequired{std::move(resent->phone_hint)};
}

ConnectResult<LoginOutcome> exchange_ticket(TavrimenoConnection& connection,
                                            std::string_view ticket, Environment environment) {
  const SecretString body = ticket_exchange_body(ticket);
  auto pair = send_api_request(
      connection, environment,
      {.method = http::Method::post, .path = "/auth/login/ticket", .json_body = &body},
      &read_token_pair_json);
  if (!pair) return std::unexpected(pair.error());
  // The clock is read after the answer has arrived, so the lifetime counts from receipt of the
  // tokens.
  auto session = session_from_tokens(std::move(*pair), environment, connection.settings.now());
  if (!session) return std::unexpected(session.error());

  // Stored before the check because check_connection_request() is given nothing but the
  // connection.
  connection.session = std::move(*session);
  connection.pending_challenge.reset();

  auto report = check_connection_request(connection);
  if (!report) {
    // Without this, a failed check would leave a live session behind although the caller was told
    // that sign-in failed.
    logout_request(connection);
    return std::unexpected(report.error());
  }
  return Connected{std::move(*report)};
}

}  // namespace tesmora::tavrimeno
