#include "fakes/plane_fake.hpp"

namespace tesmora::testing {

PlaneFake::PlaneFake() {
  server_.route("GET", "/api/v1/users/me/", switches_.wrap([this](const auto& q, auto& r) {
    if (!authorized(q)) {
      r.status = 401;
      r.set_content(R"({"detail":"Invalid API key"})", "application/json");
      return;
    }
    r.set_content(R"({"display_name":"ana","email":"ana@example.test","id":"pu-1"})", "application/json");
  }));
  server_.route_pattern("GET", "/api/v1/workspaces/[^/]+/projects/", switches_.wrap([this](const auto& q, auto& r) {
    if (!authorized(q)) {
      r.status = 401;
      return;
    }
    std::lock_guard lock(mu_);
    if (q.path != "/api/v1/workspaces/" + scenario_.workspace + "/projects/") {
      r.status = 404;
      return;
    }
    r.set_content(R"({"results":[{"id":"pr-1","identifier":"WEB","name":"Website"}],"total_count":1})",
                  "application/json");
  }));
}

void PlaneFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  scenario_ = scenario;
}

bool PlaneFake::authorized(const httplib::Request& request) const {
  std::lock_guard lock(mu_);
  return request.has_header("X-API-Key") && request.get_header_value("X-API-Key") == scenario_.api_key;
}

}  // namespace tesmora::testing
