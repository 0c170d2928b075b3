// A fake Umami web-analytics instance on 127.0.0.1 over TLS:
//   POST /api/auth/login   JSON {"username","password"}; the right pair gets
//                          {"token":"um-session-<n>","user":{…}} (a new
//                          session each time), anything else 401;
//   GET or POST /api/auth/verify
//                          the account, for a valid Bearer token, else 401;
//   GET  /api/websites     {"data":[…],"count":…}, for a valid Bearer token;
//   GET  /api/websites/<id>/stats
//                          the scenario's traffic totals;
//   GET  /api/websites/<id>/metrics?type=path|referrer
//                          `metric_items` items {"x","y"} of that type;
//                          another website id gets 404, another type 400.
// A valid Bearer token is the scenario's API token or a session token it
// handed out. Every route can be switched (switches()); every request is
// logged (server().requests()).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "fakes/service_switches.hpp"

namespace tesmora::testing {

class UmamiFake {
 public:
  struct Scenario {
    std::string username = "ana";
    std::string password = "pa\"ss word\\1";
    std::string api_token = "um-api-7c1d";
    std::string website_id = "w-1";
    // The stats reply, JSON text.
    std::string stats = R"({"bounces":{"prev":1,"value":2},"pageviews":{"prev":8,"value":10},)"
                        R"("totaltime":{"prev":300,"value":420},"visitors":{"prev":3,"value":4},)"
                        R"("visits":{"prev":5,"value":6}})";
    std::size_t metric_items = 3;
  };

  UmamiFake();
  UmamiFake(const UmamiFake&) = delete;
  UmamiFake& operator=(const UmamiFake&) = delete;

  void configure(const Scenario& scenario);
  LoopbackServer& server() { return server_; }
  RouteSwitches& switches() { return switches_; }
  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

 private:
  void login(const httplib::Request& request, httplib::Response& response);
  bool authorized(const httplib::Request& request) const;
  // True for a valid token and a /api/websites/<id>/… path of the
  // scenario's website; otherwise answers 401 or 404 itself.
  bool known_website(const httplib::Request& request, httplib::Response& response) const;
  void stats(const httplib::Request& request, httplib::Response& response);
  void metrics(const httplib::Request& request, httplib::Response& response);

  LoopbackServer server_;
  RouteSwitches switches_{server_};
  mutable std::mutex mu_;  // guards the members below
  Scenario scenario_;
  std::vector<std::string> sessions_;
};

}  // namespace tesmora::testing
