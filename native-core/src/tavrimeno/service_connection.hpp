// One user's connection to the Tavrimeno service: an HTTPS client with fixed
// settings plus the sign-in state (session, SMS challenge waiting for its
// code, login waiting to be remembered, the account's profile), and the
// building blocks every service request uses.
//
// Threads: a connection has no lock of its own. Its owner (the desktop state,
// or a workspace) keeps it behind a FairMutex and every operation on it, in
// this header and in sign_in.hpp, connection_check.hpp and saved_login.hpp,
// runs while the caller holds that lock, across its waits for the service.
// So one connection's requests go out one after another.
//
// Nothing of a connection is written anywhere: tokens, the challenge id and
// the pending login live in wiped buffers and are wiped when dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/secret.hpp"
#include "http/http_client.hpp"
#include "platform/boot_clock.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/environment.hpp"
#include "tavrimeno/page_results.hpp"
#include "tavrimeno/saved_login_record.hpp"
#include "tavrimeno/wire_records.hpp"

namespace tesmora::tavrimeno {

// The service's API base addresses, built into the program.
inline constexpr std::string_view kSandboxApiBase = "https://sandbox.tavrimeno.cz/api/v1";
inline constexpr std::string_view kProductionApiBase = "https://api.tavrimeno.cz/api/v1";
// The service's web application, where the page sends the user to set up
// an accounting connector.
inline constexpr std::string_view kSandboxAppBase = "https://sandbox.tavrimeno.cz";
inline constexpr std::string_view kProductionAppBase = "https://app.tavrimeno.cz";
inline constexpr std::string_view kUserAgent = "Tesmora/0.3.0 Tavrimeno-Connect";

// Session expiry and latency are measured on a clock that counts suspend.
using ServiceClock = platform::BootClock;

// How a connection reaches the service. The program uses the defaults; tests
// pass a fake service's addresses, its CA, short time-outs and a clock they
// move. Nothing here is read from the environment or a file.
struct ServiceSettings {
  std::string sandbox_base{kSandboxApiBase};
  std::string production_base{kProductionApiBase};
  std::string sandbox_app_base{kSandboxAppBase};
  std::string production_app_base{kProductionAppBase};
  // Trusted besides the system's roots (a test CA). Checks stay on.
  std::optional<std::filesystem::path> extra_ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{25'000};
  std::function<ServiceClock::time_point()> now = &ServiceClock::now;
};

struct Session {
  SecretString access_token;   // never empty
  SecretString refresh_token;  // never empty
  ServiceClock::time_point expires_at;
  Environment environment = Environment::sandbox;
};

// The SMS challenge waiting for its code.
struct PendingChallenge {
  SecretString challenge_id;  // never empty
  Environment environment = Environment::sandbox;
};

struct TavrimenoConnection {
  TavrimenoConnection(ServiceSettings settings, std::unique_ptr<http::HttpClient> client);
  TavrimenoConnection(const TavrimenoConnection&) = delete;
  TavrimenoConnection& operator=(const TavrimenoConnection&) = delete;

  // Constant after construction.
  const ServiceSettings settings;
  const std::unique_ptr<http::HttpClient> client;

  // Sign-in state, guarded by the owner's lock (see the file comment).
  std::optional<Session> session;
  std::optional<PendingChallenge> pending_challenge;
  std::optional<SavedLogin> pending_login;
  std::optional<Profile> profile;
};

// A signed-out connection with a client built from `settings`. Errors:
// timeout or network when the client cannot be built.
[[nodiscard]] ConnectResult<std::unique_ptr<TavrimenoConnection>> build_tavrimeno_connection(
    ServiceSettings settings = {});

// The API base address of `environment` (ends in /api/v1).
std::string_view api_base(const TavrimenoConnection& connection, Environment environment);
// The base address followed by `path` unchanged ("/health", "/x?y=1").
std::string api_url(const TavrimenoConnection& connection, Environment environment,
                    std::string_view path);

// Longest answer body read from the service; a longer 2xx body counts as
// unreadable.
inline constexpr std::size_t kMaxAnswerBytes = 4 << 20;

// One service request. Views only: the texts must outlive the call.
struct ApiCall {
  http::Method method = http::Method::get;
  std::string_view path;
  // Sent as "Authorization: Bearer <token>" when set.
  const SecretString* access_token = nullptr;
  // Sent as the body with Content-Type application/json when set.
  const SecretString* json_body = nullptr;
  // Sent as a multipart/form-data body when not empty (json_body unset).
  std::span<const http::MultipartPart> multipart;
  // Longest 2xx body read; a longer one counts as unreadable.
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

// Sends `call` to `environment` and reads the whole body of a 2xx answer
// (at most call.max_answer_bytes).
// Errors: timeout or network (transport_error); the mapped error of a non-2xx
// answer (api_error_from_response); invalid_response when a 2xx body cannot
// be read to its end.
[[nodiscard]] ConnectResult<http::Response> send_api_call(TavrimenoConnection& connection,
                                                          Environment environment,
                                                          const ApiCall& call);

// A failed send_api_call_once(): the error, and whether the request may
// have reached the service (false only when it never began to leave).
struct ApiCallFailure {
  ConnectError error;
  bool may_have_arrived = true;
};

// send_api_call() for a request the service must not receive twice (an
// upload): its failure also tells whether anything was sent.
[[nodiscard]] std::expected<http::Response, ApiCallFailure> send_api_call_once(TavrimenoConnection& connection,
                                                                               Environment environment,
                                                                               const ApiCall& call);

// send_api_call(), then `read` on the 2xx body. The body is wiped afterwards.
template <class Record>
[[nodiscard]] ConnectResult<Record> send_api_request(
    TavrimenoConnection& connection, Environment environment, const ApiCall& call,
    ConnectResult<Record> (*read)(std::string_view body)) {
  auto response = send_api_call(connection, environment, call);
  if (!response) return std::unexpected(response.error());
  return read(response->body.view());
}

// Sends `call` and gives only the answer's status, without reading the
// body; empty when no status arrived.
std::optional<long> send_api_status(TavrimenoConnection& connection, Environment environment,
                                    const ApiCall& call);

// timeout for any time-out, network for every other failure to get an answer.
ConnectError transport_error(const http::HttpError& error);

// The error of an answer with `status` outside 200–299 whose body is `body`
// (empty when it could not be read): email_not_verified when /detail/error
// is exactly that text, else by the status.
ConnectError api_error_from_response(long status, std::string_view body);

// A session from `pair` for `environment`, expiring min(expires_in, 86400) s
// from `now`. invalid_response for an empty token or a zero lifetime.
[[nodiscard]] ConnectResult<Session> session_from_tokens(TokenPair pair, Environment environment,
                                                         ServiceClock::time_point now);

// The signed-in account from memory, without a request and without looking
// at the session's expiry: version "" and latency 0. not_signed_in without a
// session or a profile.
[[nodiscard]] ConnectResult<ConnectionReport> signed_in_account(
    const TavrimenoConnection& connection);

}  // namespace tesmora::tavrimeno
