// A fake Plane project tracker on 127.0.0.1 over TLS. Plane takes its API
// key in the header X-API-Key:
//   GET /api/v1/users/me/                        the key's account;
//   GET /api/v1/workspaces/<slug>/projects/      {"results":[…]} of the
//                                                scenario's workspace, 404
//                                                for another slug;
//   GET …/projects/<project>/states/             the project's states;
//   GET …/projects/<project>/issues/?per_page=&cursor=
//                                                one page of the project's
//                                                `issues` tasks, with Plane's
//                                                cursor pagination: cursors
//                                                "<per_page>:<page>:0",
//                                                "next_page_results" and
//                                                "next_cursor"; an unknown
//                                                cursor gets 400, another
//                                                project 404.
// Task n (from 1) has the state "st-todo", "st-done" or "st-gone" (a state
// the project does not list) as n % 3 is 1, 2 or 0. A missing or wrong key
// gets 401. Every route can be switched (switches()); every request is
// logged (server().requests()).
#pragma once

#include <cstddef>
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
    std::string project_id = "pr-1";
    std::size_t issues = 25;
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
  // True for a valid key and a path under the scenario's project;
  // otherwise answers 401 or 404 itself.
  bool known_project(const httplib::Request& request, httplib::Response& response, const std::string& tail) const;
  void issues(const httplib::Request& request, httplib::Response& response);

  LoopbackServer server_;
  RouteSwitches switches_{server_};
  mutable std::mutex mu_;  // guards scenario_
  Scenario scenario_;
};

}  // namespace tesmora::testing
