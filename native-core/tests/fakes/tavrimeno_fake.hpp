// A fake of the Tavrimeno service on 127.0.0.1 over TLS, one API base address
// per environment ("<origin>/sandbox/api/v1", "<origin>/production/api/v1").
// It speaks the authentication, account and health requests with real state
// (challenges, tickets, tokens that can be refreshed and revoked), takes
// scenario switches, lets a test replace the answer of any endpoint, and
// keeps a log of every request for the tests to read.
//
// The sync endpoints (companies, a company's detail, sync formats, documents, uploads, import
// runs, exports, accounting activity) answer from SyncData, which tests set
// with configure_sync(); uploads are kept for the tests to read. Like every
// endpoint they need a valid access token, are logged, and can be replaced
// with set_answer() for one concrete path (a fault switch).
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
      dropped,  // status, headers and the start of the body, then the connection closes
      chunked,  // status, headers and the whole body in chunks, no length announced
    };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> location;  // sets Location (redirects)
    Mode mode = Mode::normal;
  };

  // What the sync endpoints answer. JSON members are kept as JSON text so a
  // test controls every byte (3 and 3.0 stay apart). Change with
  // configure_sync().
  struct SyncData {
    static constexpr const char* kCompanyId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The "data" array of GET /workspaces/{workspace_id}/companies.
    std::string companies = std::string(R"([{"id":")") + kCompanyId +
                            R"(","name":"Client A","is_active":true,"role":"accountant"}])";
    // GET /companies/{id} answers {"id", "name", "ico"} of the listed
    // company with that id, each member only when the listing has it; 404
    // for a company not listed. When set, the answer's "id" is this text
    // instead (a service that answers for another company).
    std::optional<std::string> detail_id;
    // Company id -> whole body of GET /companies/{id}/sync/formats; a company
    // not listed answers {"items":[]}.
    std::map<std::string, std::string> formats = {
        {kCompanyId, R"({"items":[{"id":"money-s3-xml","name":"Money S3 XML","readiness":{"ready":3,"total":3}}]})"}};
    // Company id -> its documents (JSON objects with an "id"), in listing
    // order, paged by "page" (from 1) and "page_size".
    std::map<std::string, std::vector<std::string>> documents;
    // Status given to each new import run, and later changes by run id.
    std::string new_run_status = "queued";
    std::map<std::string, std::string> run_status;
    // Export format -> body answered; a format not listed answers 422.
    std::map<std::string, std::string> export_bodies;
    // Activity kind -> items (JSON objects), paged by the offset cursor.
    std::map<std::string, std::vector<std::string>> activity;
    // Activity kind -> the cursor received (decoded; "" when none was sent)
    // -> the whole page body answered. A kind listed here answers only its
    // scripted pages (404 for another cursor) instead of paging `activity`.
    std::map<std::string, std::map<std::string, std::string>> activity_pages;
    // Connector kind ("pohoda", "money-s3") -> whole body of
    // GET /companies/{id}/apps/accounting/{kind}; a kind not listed answers 404.
    std::map<std::string, std::string> connector_status;
    // Money S3 below /companies/{id}/apps/accounting/money-s3, each answered
    // 200 with the body given here:
    // POST /import/preview: three rows, FV-1 and FV-2 importable, FV-3 not.
    std::string money_preview =
        R"({"connector_key":"money-s3","rows":[)"
        R"({"document_number":"2026-001","errors":[],"external_document_id":"FV-1","importable":true,"outcome":"new"},)"
        R"({"document_number":"2026-002","errors":[],"external_document_id":"FV-2","importable":true,"outcome":"new"},)"
        R"({"document_number":"2026-003","errors":["Duplicate"],"external_document_id":"FV-3","importable":false,)"
        R"("outcome":"duplicate"}]})";
    // POST /import: unset answers one imported document, automatic sending
    // off, per entry of the request's "external_document_ids".
    std::optional<std::string> money_import;
    // GET /export: unset answers 404.
    std::optional<std::string> money_export;
  };

  // One file received by POST /companies/{id}/sync/files.
  struct Upload {
    std::string company_id;
    std::string format;
    std::string arrival_status;
    std::string file_name;
    std::string content;
    std::string run_id;
  };

  // One request, as the fake saw it.
  struct Call {
    std::string environment;  // "sandbox" or "production"
    std::string method;
    std::string path;           // below the base address, e.g. "/auth/me" (decoded)
    std::string target;         // below the base address as sent: query included, not decoded
    std::string authorization;  // "" when absent
    bool has_authorization = false;
    std::string body;
    std::string user_agent;
    std::vector<LoggedPart> parts;  // a multipart body's parts, in body order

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

  // Adds an endpoint for every path below both base addresses that
  // `pattern` matches whole; set_answer() still works per concrete path.
  void route_pattern(const std::string& method, const std::string& pattern, Handler handler);

  void configure_sync(const std::function<void(SyncData&)>& change);
  std::vector<Upload> uploads() const;

  std::vector<Call> calls() const;
  // Just "METHOD /path" of every call, in order.
  std::vector<std::string> call_lines() const;
  void clear_log() { server_.clear_log(); }
  // The service goes away (new connections refused) and comes back on the
  // same address; see LoopbackServer.
  void stop_listening() { server_.stop_listening(); }
  void listen_again() { server_.listen_again(); }

  // Tokens issued so far that are still valid, for tests that check which
  // were revoked.
  bool access_token_valid(const std::string& token) const;

 private:
  void serve(const std::string& environment, const std::string& path, const Handler& handler,
             const httplib::Request& request, httplib::Response& response);
  void answer_with(const Answer& answer, httplib::Response& response);
  std::string issue(const std::string& prefix);
  void issue_tokens(const std::string& environment, httplib::Response& response);
  void add_sync_routes();
  // False (and a 401 answer) unless the request carries a valid access token
  // of `environment`. Call with mu_ held.
  bool authorised_locked(const std::string& environment, const httplib::Request& request,
                         httplib::Response& response) const;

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
  SyncData sync_;
  std::vector<Upload> uploads_;
};

}  // namespace tesmora::testing
