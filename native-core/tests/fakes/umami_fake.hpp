// A fake Umami web-analytics instance on 127.0.0.1 over TLS:
//   POST /api/auth/login   JSON {"username","password"}; the right pair gets
//                          {"token":"um-session-<n>","user":{…}} (a new
//                          session each time), anything else 401;
//   GET or POST /api/auth/verify
//                          the account, for a valid Bearer token, else 401;
//   GET  /api/websites     {"data":[…],"count":…}, for a valid Bearer token.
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

  LoopbackServer server_;
  RouteSwitches switches_{server_};
  mutable std::mutex mu_;  // guards the members below
  Scenario scenario_;
  std::vector<std::string> sessions_;
};

}  // namespace tesmora::testing
