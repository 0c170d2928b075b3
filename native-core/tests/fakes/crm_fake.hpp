// A fake Twenty CRM on 127.0.0.1 over TLS:
//   GET /rest/<resource>   {"data":{"<resource>":[{"id":…,"name":…}]}} for
//                          the right Bearer token, else 401.
// Any route can be switched (switches(), e.g. "/rest/people"); every request
// is logged (server().requests()).
#pragma once

#include <mutex>
#include <string>

#include "fakes/loopback_server.hpp"
#include "fakes/service_switches.hpp"

namespace tesmora::testing {

class CrmFake {
 public:
  explicit CrmFake(std::string token = "crm-token-000001");
  CrmFake(const CrmFake&) = delete;
  CrmFake& operator=(const CrmFake&) = delete;

  LoopbackServer& server() { return server_; }
  RouteSwitches& switches() { return switches_; }
  std::string origin() const { return server_.origin(); }

 private:
  LoopbackServer server_;
  RouteSwitches switches_{server_};
  const std::string token_;
};

}  // namespace tesmora::testing
