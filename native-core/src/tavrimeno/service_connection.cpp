/*
 * Turns an ApiCall into one HTTP request, sends it through the connection's client and sorts the
 * outcome into a 2xx response or a ConnectError. bearer_value() and make_request() prepare the
 * request. transport_error() names a failure that came before any status, and
 * api_error_from_response() names an answer outside 200–299. The sending functions take the token
 * from the call and leave the sign-in state alone, so callers decide which token goes out and what
 * to store. The remaining functions build the client, turn a token pair into a Session and report
 * the account already held in memory.
 */
#include "tavrimeno/service_connection.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::tavrimeno {

namespace {

// 24 hours in seconds. It has the type of TokenPair::expires_in because std::min below needs both
// arguments to be of one type.
constexpr std::uint64_t kMaxSessionSeconds = 86'400;

// The header is made from a view of `bearer`, so the senders keep that buffer in a local of their
// own until the client is done.
std::vector<http::Header> call_headers(const ApiCall& call, const SecretString& bearer) {
  std::vector<http::Header> headers;
  if (call.access_token) headers.push_back({"Authorization", bearer.view()});
  return headers;
}

// Without a token the result is an empty text. call_headers() tests the token pointer and not this
// text, so no empty Authorization header goes out.
SecretString bearer_value(const ApiCall& call) {
  if (!call.access_token) return SecretString();
  SecretString value("Bearer ");
  value.append(call.access_token->view());
  return value;
}

http::Request make_request(const TavrimenoConnection& connection, Environment environment,
                           const ApiCall& call, const SecretString& bearer) {
  http::Request request{
      .method = call.method,
      .url = api_url(connection, environment, call.path),
      .headers = call_headers(call, bearer),
  };
  // A JSON body wins when both kinds are set, and the multipart parts are then ignored. With
  // neither, the parts list is simply assigned empty.
  if (call.json_body) {
    request.body = call.json_body->view();
    request.content_type = "application/json";
  } else {
    request.multipart.assign(call.multipart.begin(), call.multipart.end());
  }
  return request;
}

}  // namespace

TavrimenoConnection::TavrimenoConnection(ServiceSettings settings_in,
                                         std::unique_ptr<http::HttpClient> client_in)
    : settings(std::move(settings_in)), client(std::move(client_in)) {}

ConnectResult<std::unique_ptr<TavrimenoConnection>> build_tavrimeno_connection(
    ServiceSettings settings) {
  // The client has to be created before `settings` is moved into the connection below, since its
  // time-outs and CA path are read from there.
  auto client = http::HttpClient::create({
      .https_only = true,
      .connect_timeout = settings.connect_timeout,
      .total_timeout = settings.total_timeout,
      .user_agent = std::string(kUserAgent),
      .cookies = false,
      .extra_ca_file = settings.extra_ca_file,
  });
  if (!client) return std::unexpected(transport_error(client.error()));
  return std::make_unique<TavrimenoConnection>(std::move(settings), std::move(*client));
}

std::string_view api_base(const TavrimenoConnection& connection, Environment environment) {
  // Every value other than sandbox leads to production. The view points into the connection's
  // constant settings, so it must not outlive the connection.
  return environment == Environment::sandbox ? connection.settings.sandbox_base
                                             : connection.settings.production_base;
}

std::string api_url(const TavrimenoConnection& connection, Environment environment,
                    std::string_view path) {
  std::string url(api_base(connection, environment));
  // No slash is added: a base ending in /api/v1 plus "/health" gives /api/v1/health, so `path` has
  // to bring its own leading slash.
  url.append(path);
  return url;
}

std::expected<http::Response, ApiCallFailure> send_api_call_once(TavrimenoConnection& connection,
                                                                Environment environment, const ApiCall& call) {
  // Held in a named local because the request refers to it during the whole fetch.
  const SecretString bearer = bearer_value(call);
  auto response = connection.client->fetch(make_request(connection, environment, call, bearer),
                                           call.max_answer_bytes);
  if (!response) {
    const http::HttpError& error = response.error();
    // No status arrived, so this is a transport failure. Only here can may_have_arrived become
    // false, namely when the client reports that nothing was sent.
    if (!error.after_status()) return std::unexpected(ApiCallFailure{transport_error(error), !error.nothing_sent()});
    // The status arrived but the body did not: a success whose body cannot be
    // read is unreadable; an error answer is judged by its status alone.
    if (error.status >= 200 && error.status <= 299) {
      // may_have_arrived keeps its default of true in this and the following failures: a status
      // came back, so the service has seen the request.
      return std::unexpected(ApiCallFailure{errors::invalid_response()});
    }
    return std::unexpected(ApiCallFailure{api_error_from_response(error.status, {})});
  }
  const long status = response->head.status;
  if (status < 200 || status > 299) {
    return std::unexpected(ApiCallFailure{api_error_from_response(status, response->body.view())});
  }
  return std::move(*response);
}

ConnectResult<http::Response> send_api_call(TavrimenoConnection& connection, Environment environment,
                                            const ApiCall& call) {
  auto response = send_api_call_once(connection, environment, call);
  // Drops may_have_arrived. A caller that must know whether repeating is harmless has to use
  // send_api_call_once().
  if (!response) return std::unexpected(response.error().error);
  return std::move(*response);
}

std::optional<long> send_api_status(TavrimenoConnection& connection, Environment environment,
                                    const ApiCall& call) {
  const SecretString bearer = bearer_value(call);
  std::optional<long> status;
  // Stop as soon as the status and headers are in: the body is never read.
  auto result = connection.client->stream(make_request(connection, environment, call, bearer),
                                          {.on_head = [&](const http::ResponseHead& head) {
                                            // Kept outside the callback because returning false
                                            // ends the transfer, and the status must survive that.
                                            status = head.status;
                                            return false;
                                          }});
  // Without a result from the stream, the answer is what on_head recorded, or empty when no head
  // came in.
  if (result) return *result;
  return status;
}

ConnectError transport_error(const http::HttpError& error) {
  return error.is_timeout() ? errors::timeout() : errors::network();
}

ConnectError api_error_from_response(long status, std::string_view body) {
  // The only member looked at: the text at /detail/error.
  const nlohmann::json value = json::parse_lenient(body, json::kMaxRecordDepth).value_or(nullptr);
  // Tested before the status, so a 401 or 403 carrying this text is answered as email_not_verified
  // and not as unauthorized or forbidden. A body that does not parse becomes JSON null and leaves
  // the decision to the status.
  if (json_str(member_or_null(value, "detail"), "error") == "email_not_verified") {
    return errors::email_not_verified();
  }
  switch (status) {
    case 401:
      return errors::unauthorized();
    case 403:
      return errors::forbidden();
    case 423:
      return errors::account_locked();
    case 429:
      return errors::rate_limited();
    default:
      break;
  }
  // Redirects reach this point as errors because only 200–299 counts as success. For example, 302
  // gives redirect_blocked, 503 gives server_error and 404 falls through to request_failed.
  if (status >= 300 && status <= 399) return errors::redirect_blocked();
  if (status >= 500 && status <= 599) return errors::server_error();
  return errors::request_failed();
}

ConnectResult<Session> session_from_tokens(TokenPair pair, Environment environment,
                                           ServiceClock::time_point now) {
  if (pair.access_token.empty() || pair.refresh_token.empty() || pair.expires_in == 0) {
    return std::unexpected(errors::invalid_response());
  }
  // Capping before the conversion keeps a huge expires_in from overflowing the signed seconds
  // count or the addition to `now`. 3600 stays 3600, while 200000 becomes 86400.
  const auto lifetime = std::chrono::seconds(std::min(pair.expires_in, kMaxSessionSeconds));
  return Session{std::move(pair.access_token), std::move(pair.refresh_token), now + lifetime,
                 environment};
}

ConnectResult<ConnectionReport> signed_in_account(const TavrimenoConnection& connection) {
  // Both are needed: exchange_ticket() stores the session before its connection check has run, so
  // a session alone does not yet mean a known account.
  if (!connection.session || !connection.profile) {
    return std::unexpected(errors::not_signed_in());
  }
  const Environment environment = connection.session->environment;
  return ConnectionReport{environment, std::string(api_base(connection, environment)), "", 0,
                          *connection.profile};
}

}  // namespace tesmora::tavrimeno
