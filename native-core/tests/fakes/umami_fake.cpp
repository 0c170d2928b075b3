/*
 * Answers login, token checks, the website list, traffic totals and metrics from one Scenario that
 * a test can replace while the server runs. The constructor registers the handlers through the
 * switches' wrap(). A login appends a session token to a list, and later requests pass with such a
 * token or with the scenario's API token. Scenario and sessions are shared under mu_, which the
 * checking helpers lock for themselves.
 */
#include "fakes/umami_fake.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tesmora::testing {

UmamiFake::UmamiFake() {
  server_.route("POST", "/api/auth/login", switches_.wrap([this](const auto& q, auto& r) { login(q, r); }));
  const auto verify = switches_.wrap([this](const auto& q, auto& r) {
    if (!authorized(q)) {
      r.status = 401;
      return;
    }
    // Taken only after authorized() has returned: that call locks mu_ too, and a std::mutex must
    // not be locked twice by one thread.
    std::lock_guard lock(mu_);
    r.set_content(nlohmann::json{{"id", "u-1"}, {"username", scenario_.username}}.dump(), "application/json");
  });
  server_.route("GET", "/api/auth/verify", verify);
  server_.route("POST", "/api/auth/verify", verify);
  server_.route("GET", "/api/websites", switches_.wrap([this](const auto& q, auto& r) {
    if (!authorized(q)) {
      r.status = 401;
      return;
    }
    r.set_content(R"({"count":1,"data":[{"createdAt":"2025-01-02T00:00:00.000Z","domain":"example.test",)"
                  R"("id":"w-1","name":"Example","shareId":null}],"page":1,"pageSize":20})",
                  "application/json");
  }));
  // The pattern takes any single segment as the id, so a wrong id still reaches known_website(),
  // which answers it.
  server_.route_pattern("GET", "/api/websites/[^/]+/stats",
                        switches_.wrap([this](const auto& q, auto& r) { stats(q, r); }));
  server_.route_pattern("GET", "/api/websites/[^/]+/metrics",
                        switches_.wrap([this](const auto& q, auto& r) { metrics(q, r); }));
}

bool UmamiFake::known_website(const httplib::Request& request, httplib::Response& response) const {
  if (!authorized(request)) {
    response.status = 401;
    return false;
  }
  std::lock_guard lock(mu_);
  const std::string prefix = "/api/websites/" + scenario_.website_id + "/";
  // With id "w-1", "/api/websites/w-1/stats" passes; "/api/websites/w-10/stats" fails on the
  // prefix's closing slash.
  if (request.path.rfind(prefix, 0) != 0 || request.path.find('/', prefix.size()) != std::string::npos) {
    response.status = 404;
    return false;
  }
  return true;
}

void UmamiFake::stats(const httplib::Request& request, httplib::Response& response) {
  if (!known_website(request, response)) return;
  std::lock_guard lock(mu_);
  response.set_content(scenario_.stats, "application/json");
}

void UmamiFake::metrics(const httplib::Request& request, httplib::Response& response) {
  if (!known_website(request, response)) return;
  const std::string type = request.get_param_value("type");
  if (type != "path" && type != "referrer") {
    response.status = 400;
    response.set_content(R"({"message":"Invalid type"})", "application/json");
    return;
  }
  std::lock_guard lock(mu_);
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 1; i <= scenario_.metric_items; ++i) {
    const std::string name = type == "path" ? "/page-" + std::to_string(i) : "ref-" + std::to_string(i) + ".test";
    // Three items get 999, 998 and 997. The subtraction is unsigned, so metric_items has to stay
    // within 1000.
    items.push_back({{"x", name}, {"y", 1000 - i}});
  }
  response.set_content(items.dump(), "application/json");
}

void UmamiFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  // Sessions are kept, so tokens from earlier logins stay valid under the new scenario.
  scenario_ = scenario;
}

void UmamiFake::login(const httplib::Request& request, httplib::Response& response) {
  // Malformed JSON gives a discarded value instead of an exception; is_object() then turns it into
  // a 401 before value() could throw.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mu_);
  const bool ok = body.is_object() && body.value("username", nlohmann::json()) == scenario_.username &&
                  body.value("password", nlohmann::json()) == scenario_.password;
  if (!ok) {
    response.status = 401;
    response.set_content("Unauthorized", "text/plain");
    return;
  }
  sessions_.push_back("um-session-" + std::to_string(sessions_.size() + 1));
  response.set_content(
      nlohmann::json{{"token", sessions_.back()}, {"user", {{"id", "u-1"}, {"username", scenario_.username}}}}
          .dump(),
      "application/json");
}

bool UmamiFake::authorized(const httplib::Request& request) const {
  const std::string token = bearer_token(request);
  std::lock_guard lock(mu_);
  // An empty token is refused even when the scenario's api_token is empty.
  return !token.empty() &&
         (token == scenario_.api_token || std::ranges::find(sessions_, token) != sessions_.end());
}

}  // namespace tesmora::testing
