// A fake Plane project tracker on 127.0.0.1 over TLS. Plane takes its API
// key in the header X-API-Key:
//   GET /api/v1/users/me/                        the key's account;
//   GET /api/v1/workspaces/<slug>/projects/      {"results":[…]} of the
//                                                scenario's workspace, 404
//                                                for another slug.
// A missing or wrong key gets 401. Every route can be switched
// (switches()); every request is logged (server().requests()).
#pragma once

#include <mutex>
#include <string>

#include "fakes/loopback_server.hpp"
#include "fakes/service_switches.hpp"

namespace tesmora::testing {

class PlaneFake {
 public:
  struct Scenario {
    std::string api_key = "plane_api_5e0b";
    std::string workspace = "acme";
  };

  PlaneFake();
  PlaneFake(const PlaneFake&) = delete;
  PlaneFake& operator=(const PlaneFake&) = delete;

  void configure(const Scenario& scenario);
  LoopbackServer& server() { return server_; }
  RouteSwitches& switches() { return switches_; }
  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

 private:
  bool authorized(const httplib::Request& request) const;

  LoopbackServer server_;
  RouteSwitches switches_{server_};
  mutable std::mutex mu_;  // guards scenario_
  Scenario scenario_;
};

}  // namespace tesmora::testing
