/*
 * Answers a small read-only part of Plane's API from one Scenario, with each route registered
 * behind the switches, so a switched path gets its override before any check here runs. The
 * handlers check the key first, then the path, and only then build JSON. authorized() and
 * known_project() lock mu_ themselves and release it on return, so a handler must call them before
 * it takes the lock.
 */
#include "fakes/plane_fake.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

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
    // Taken only after authorized() has returned, because mu_ is not recursive and that call locks
    // it too. The route pattern admits any slug, so the exact comparison below is what turns a
    // foreign workspace into a 404.
    std::lock_guard lock(mu_);
    if (q.path != "/api/v1/workspaces/" + scenario_.workspace + "/projects/") {
      r.status = 404;
      return;
    }
    r.set_content(R"({"next_cursor":"20:1:0","next_page_results":false,"results":[{"id":"pr-1","identifier":"WEB",)"
                  R"("name":"Website","network":2,"state":"st-todo"}],"total_count":1})",
                  "application/json");
  }));
  server_.route_pattern("GET", "/api/v1/workspaces/[^/]+/projects/[^/]+/states/",
                        switches_.wrap([this](const auto& q, auto& r) {
                          if (!known_project(q, r, "states/")) return;
                          r.set_content(R"({"results":[{"color":"#aaa","group":"unstarted","id":"st-todo",)"
                                        R"("name":"Todo"},{"group":"completed","id":"st-done","name":"Done"}]})",
                                        "application/json");
                        }));
  server_.route_pattern("GET", "/api/v1/workspaces/[^/]+/projects/[^/]+/issues/",
                        switches_.wrap([this](const auto& q, auto& r) { issues(q, r); }));
}

void PlaneFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  scenario_ = scenario;
}

bool PlaneFake::authorized(const httplib::Request& request) const {
  std::lock_guard lock(mu_);
  // get_header_value() gives "" for an absent header, so the has_header() test keeps a keyless
  // request out even when the scenario's key is empty.
  return request.has_header("X-API-Key") && request.get_header_value("X-API-Key") == scenario_.api_key;
}

// On false the status is already set and the caller must return at once. `tail` needs its closing
// slash, since the whole path is compared, as in "/api/v1/workspaces/acme/projects/pr-1/states/".
bool PlaneFake::known_project(const httplib::Request& request, httplib::Response& response,
                              const std::string& tail) const {
  if (!authorized(request)) {
    response.status = 401;
    return false;
  }
  std::lock_guard lock(mu_);
  if (request.path != "/api/v1/workspaces/" + scenario_.workspace + "/projects/" + scenario_.project_id + "/" + tail) {
    response.status = 404;
    return false;
  }
  return true;
}

void PlaneFake::issues(const httplib::Request& request, httplib::Response& response) {
  if (!known_project(request, response, "issues/")) return;
  std::size_t per_page = 100;
  std::size_t page = 0;
  try {
    if (request.has_param("per_page")) per_page = std::stoul(request.get_param_value("per_page"));
    if (request.has_param("cursor")) {
      const std::string cursor = request.get_param_value("cursor");
      // For "10:2:0", first is 1-based past "10" and second follows "2", so the page is 2. Without
      // a colon, first + 1 wraps to 0, the second search also finds nothing, and the npos tests
      // refuse the cursor before substr() runs.
      const auto first = cursor.find(':');
      const auto second = cursor.find(':', first + 1);
      // A page number means something only for one page size, so "10:2:0" sent with per_page=20 is
      // refused.
      if (first == std::string::npos || second == std::string::npos || cursor.substr(second) != ":0" ||
          std::stoul(cursor.substr(0, first)) != per_page) {
        throw std::invalid_argument("cursor");
      }
      page = std::stoul(cursor.substr(first + 1, second - first - 1));
    }
  } catch (const std::exception&) {
    // Text that std::stoul cannot read, or a number too large for it, ends here as well.
    response.status = 400;
    response.set_content(R"({"error":"Invalid cursor"})", "application/json");
    return;
  }
  std::lock_guard lock(mu_);
  const std::size_t total = scenario_.issues;
  // Pages count from 0. With 25 tasks and per_page 10, page 2 has from 20 and to 25, which gives
  // tasks 21 to 25; page 3 has both at 25 and gives an empty list.
  const std::size_t from = std::min(total, page * per_page);
  const std::size_t to = std::min(total, from + per_page);
  nlohmann::json results = nlohmann::json::array();
  for (std::size_t n = from + 1; n <= to; ++n) {
    const char* state = n % 3 == 1 ? "st-todo" : n % 3 == 2 ? "st-done" : "st-gone";
    results.push_back({{"assignees", {"pu-1"}},
                       {"id", "is-" + std::to_string(n)},
                       {"name", "Task " + std::to_string(n)},
                       {"priority", "none"},
                       {"project", scenario_.project_id},
                       {"sequence_id", n},
                       {"state", state}});
  }
  const std::string prefix = std::to_string(per_page) + ":";
  // next_cursor is sent even on the last page, so a client must stop on next_page_results. The
  // braces evaluate in order, so count is read before results is moved away.
  response.set_content(nlohmann::json{{"count", results.size()},
                                      {"next_cursor", prefix + std::to_string(page + 1) + ":0"},
                                      {"next_page_results", to < total},
                                      {"prev_cursor", prefix + std::to_string(page == 0 ? 0 : page - 1) + ":0"},
                                      {"prev_page_results", page > 0},
                                      {"results", std::move(results)},
                                      {"total_results", total}}
                           .dump(),
                       "application/json");
}

}  // namespace tesmora::testing
