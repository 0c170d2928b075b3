// A fake of the Tavrimeno service on 127.0.0.1 over TLS, one API base address
// per environment ("<origin>/sandbox/api/v1", "<origin>/production/api/v1").
// It speaks the authentication, account and health requests with real state
// (challenges, tickets, tokens that can be refreshed and revoked), takes
// scenario switches, lets a test replace the answer of any endpoint, and
// keeps a log of every request for the tests to read.
//
// Later fakes of the service's other endpoints register on the same route
// table with route().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace tesmora::testing {

class TavrimenoFake {
 public:
  // Switches read by the built-in endpoints. Change with configure().
  struct Scenario {
    bool mfa = true;  // the login asks for the SMS code
    std::optional<std::string> phone_hint = "+420 *** *** 789";
    std::string password = "correct horse";  // the only accepted password
    std::string code = "123456";             // the only accepted SMS code
    std::uint64_t expires_in = 3600;         // lifetime of issued tokens
    int refresh_status = 200;                // another status refuses every refresh with it
    int logout_status = 200;
    std::string version = "2026.12.1";
    // The body of GET /auth/me for a valid token.
    std::string profile_body = R"({"user_id":"u-1","organisation_id":"org-9","workspace_id":"w-7",)"
                               R"("email":"ana@example.cz","role":"owner","plan_tier":"pro"})";
  };

  // An answer that replaces an endpoint's own.
  struct Answer {
    enum class Mode {
      normal,   // status, headers and body
      silent,   // nothing at all until the server stops
      stalled,  // status, headers and the start of the body, then nothing
    };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> location;  // sets Location (redirects)
    Mode mode = Mode::normal;
  };

  // One request, as the fake saw it.
  struct Call {
    std::string environment;  // "sandbox" or "production"
    std::string method;
    std::string path;           // below the base address, e.g. "/auth/me"
    std::string authorization;  // "" when absent
    bool has_authorization = false;
    std::string body;
    std::string user_agent;

    // "POST /auth/login", for comparing sequences.
    std::string line() const { return method + " " + path; }
  };

  using Handler = std::function<void(const std::string& environment, const httplib::Request&,
                                     httplib::Response&)>;

  TavrimenoFake();
  TavrimenoFake(const TavrimenoFake&) = delete;
  TavrimenoFake& operator=(const TavrimenoFake&) = delete;

  // "https://127.0.0.1:<port>/<environment>/api/v1"
  std::string base(const std::string& environment) const;
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

  void configure(const std::function<void(Scenario&)>& change);
  // Replaces the answer of `method` `path` in both environments until
  // clear_answers().
  void set_answer(const std::string& method, const std::string& path, Answer answer);
  void clear_answers();
  // Adds an endpoint below both base addresses (sync endpoints of later
  // issues use this).
  void route(const std::string& method, const std::string& path, Handler handler);

  std::vector<Call> calls() const;
  // Just "METHOD /path" of every call, in order.
  std::vector<std::string> call_lines() const;
  void clear_log() { server_.clear_log(); }

  // Tokens issued so far that are still valid, for tests that check which
  // were revoked.
  bool access_token_valid(const std::string& token) const;

 private:
  void serve(const std::string& environment, const std::string& path, const Handler& handler,
             const httplib::Request& request, httplib::Response& response);
  void answer_with(const Answer& answer, httplib::Response& response);
  std::string issue(const std::string& prefix);
  void issue_tokens(const std::string& environment, httplib::Response& response);

  LoopbackServer server_;

  mutable std::mutex mu_;  // guards the members below
  Scenario scenario_;
  std::map<std::pair<std::string, std::string>, Answer> answers_;
  std::uint64_t next_id_ = 1;
  // Per environment: the current challenge, tickets, and valid tokens.
  std::map<std::string, std::string> challenge_;
  std::set<std::pair<std::string, std::string>> tickets_;
  std::set<std::pair<std::string, std::string>> access_tokens_;
  std::set<std::pair<std::string, std::string>> refresh_tokens_;
};

}  // namespace tesmora::testing
