// A fake Superset instance on 127.0.0.1 over TLS, for the BI sign-in. It
// serves the four requests of a native sign-in with real state:
//   GET  /login/                the sign-in page with its form token, and an
//                               anonymous session cookie;
//   POST /login/                checks Origin, Referer, the anonymous cookie
//                               and the form (username, password, csrf_token
//                               in this order); on success a 302 and the
//                               signed-in session cookies;
//   GET  /api/v1/me/            the profile of a signed-in session, else 401;
//   GET  /api/v1/dashboard/<id> the dashboard record of a signed-in session,
//                               else 401;
//   POST /api/v1/security/login
//                               the API sign-in: JSON {"username",
//                               "password","provider":"db",…}; the right
//                               pair gets {"access_token":"ss-access-<n>",
//                               "refresh_token":…}, anything else 401;
//   GET  /api/v1/dashboard/     the dashboard list, for a Bearer token (the
//                               scenario's API token or an access token of
//                               the API sign-in), else 401;
//   GET  /api/v1/chart/         the chart list with its "count";
//   GET  /api/v1/chart/<id>     the chart record, its settings as "params"
//                               text;
//   GET  /api/v1/chart/<id>/data/
//                               the chart's data from its saved query
//                               context, or a 400 naming the query context
//                               when it has none;
//   POST /api/v1/chart/data     the data of the chart whose "form_data"
//                               "slice_id" the body names (the body is in
//                               the log);
// the chart routes answer 401 without a Bearer token as above and 404 for
// an unknown chart;
//   GET  /superset/dashboard/<id>/
//                               for a browser: with a signed-in session, a
//                               page that reports what it can reach (POST
//                               /report), tries a pop-up and the
//                               escape_targets one after the other, then
//                               reloads itself; otherwise a 302 to /login/.
// Switches in Scenario make it answer the failures a real instance can give;
// the two API routes can also be switched whole (switches()).
// Every request is logged (server().requests()).
//
// Threads: handlers run on the server's pool; configure() and the readers
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "fakes/service_switches.hpp"

namespace tesmora::testing {

class SupersetFake {
 public:
  // How a chart's data reply is shaped.
  enum class ResultShape {
    complete,      // {"result":[{"data":[rows…],"status":"success",…}]}
    two_results,   // two complete results
    empty_result,  // "result": []
    failed,        // one result whose "status" is "failed"
    error_text,    // one result carrying an "error" text
    no_data,       // one result whose "data" is null
  };
  struct Chart {
    std::uint64_t id = 0;
    std::string slice_name;
    std::string viz_type;
    std::string params;  // the saved settings, JSON text
    bool saved_query_context = true;
    std::size_t rows = 3;  // data rows {"country","sum__amount"}
    ResultShape shape = ResultShape::complete;
  };

  struct Scenario {
    std::string username = "analyst";
    std::string password = "p4ss word&=+";  // the only accepted password
    std::string token = "tok-1f2e3d";
    // The sign-in page's body; empty: a page with one input carrying `token`.
    std::string login_page;
    // Pads the sign-in page with spaces to exactly this many bytes.
    std::optional<std::size_t> login_page_bytes;
    // Sends the page in chunks, with no length announced.
    bool login_page_chunked = false;
    // Announces this length for the page (and then sends it in full).
    std::optional<std::size_t> login_page_declared_bytes;
    int login_status = 200;
    int post_status = 302;
    // The POST's Location; none: no Location header.
    std::optional<std::string> location = "/superset/welcome/";
    // The profile's "id" member as JSON text, and its "username".
    std::string profile_id = "7";
    std::optional<std::string> profile_username;  // none: the account's own
    int dashboard_status = 200;
    std::string dashboard_id = "12";  // the record's "id" as JSON text
    // Further cookies set at a successful POST: "extra-<n>=v<n>".
    std::size_t extra_cookies = 0;
    // A further cookie name set at a successful POST (e.g. "a.b").
    std::optional<std::string> odd_cookie_name;
    // The request path that stalls (no answer until the server stops).
    std::optional<std::string> stall_path;
    // Addresses the dashboard page tries to navigate to before reloading.
    std::vector<std::string> escape_targets;
    // A Bearer token the API routes accept besides the issued access tokens.
    std::string api_token = "ss-api-token-4f1c";
    std::vector<Chart> charts = {
        {.id = 7,
         .slice_name = "Revenue",
         .viz_type = "big_number_total",
         .params = R"({"datasource":"12__table","metric":{"aggregate":"SUM","column":{"column_name":"amount"},)"
                   R"("expressionType":"SIMPLE"},"time_range":"Last week","viz_type":"big_number_total"})",
         .saved_query_context = false,
         .rows = 1},
        {.id = 8, .slice_name = "Orders by country", .viz_type = "table", .params = R"({"viz_type":"table"})"},
    };
    // The chart list's "count"; none: the list has no "count".
    std::optional<long long> chart_count = 2;
  };

  SupersetFake();
  SupersetFake(const SupersetFake&) = delete;
  SupersetFake& operator=(const SupersetFake&) = delete;

  void configure(const Scenario& scenario);

  LoopbackServer& server() { return server_; }
  RouteSwitches& switches() { return switches_; }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  // "https://127.0.0.1:<port>"
  std::string origin() const { return server_.origin(); }
  // origin() + "/superset/dashboard/<id>/"
  std::string dashboard_url(const std::string& id = "12") const;

  // The signed-in session cookie's value of the latest successful POST.
  std::string session_value() const;
  // Ends the signed-in session, as an instance does when it expires.
  void expire_session();
  // "METHOD path" of every request received, in order.
  std::vector<std::string> request_lines() const;

 private:
  void login_page(const httplib::Request& request, httplib::Response& response);
  void login_post(const httplib::Request& request, httplib::Response& response);
  void profile(const httplib::Request& request, httplib::Response& response);
  void dashboard(const httplib::Request& request, httplib::Response& response);
  void dashboard_page(const httplib::Request& request, httplib::Response& response);
  bool signed_in(const httplib::Request& request) const;
  bool stalls(const httplib::Request& request);
  void api_login(const httplib::Request& request, httplib::Response& response);
  void dashboard_list(const httplib::Request& request, httplib::Response& response);
  bool api_authorized(const httplib::Request& request) const;
  void chart_list(const httplib::Request& request, httplib::Response& response);
  void chart_record(const httplib::Request& request, httplib::Response& response);
  void chart_data(const httplib::Request& request, httplib::Response& response);
  void chart_data_query(const httplib::Request& request, httplib::Response& response);
  // The chart `id` of the scenario, or null.
  const Chart* find_chart(std::uint64_t id) const;

  LoopbackServer server_;
  RouteSwitches switches_{server_};
  mutable std::mutex mu_;  // guards the members below
  Scenario scenario_;
  std::string anonymous_value_;
  std::string session_value_;
  int sessions_ = 0;
  std::vector<std::string> access_tokens_;
};

}  // namespace tesmora::testing
