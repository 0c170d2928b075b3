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
    r.set_content(R"({"count":1,"data":[{"domain":"example.test","id":"w-1","name":"Example"}],"page":1})",
                  "application/json");
  }));
}

void UmamiFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  scenario_ = scenario;
}

void UmamiFake::login(const httplib::Request& request, httplib::Response& response) {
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
  return !token.empty() &&
         (token == scenario_.api_token || std::ranges::find(sessions_, token) != sessions_.end());
}

}  // namespace tesmora::testing
