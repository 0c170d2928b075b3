#include "fakes/tavrimeno_fake.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace tesmora::testing {

namespace {

constexpr const char* kEnvironments[] = {"sandbox", "production"};
constexpr auto kHoldLimit = std::chrono::seconds(20);

std::string prefix_of(const std::string& environment) { return "/" + environment + "/api/v1"; }

nlohmann::json body_of(const httplib::Request& request) {
  return nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
}

std::string text_member(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return "";
  return body[name].get<std::string>();
}

void reply(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status = 401) {
  reply(response, status, {{"detail", {{"error", "invalid_credentials"}}}});
}

std::string bearer_of(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : "";
}

}  // namespace

TavrimenoFake::TavrimenoFake() {
  route("GET", "/health",
        [this](const std::string& env, const httplib::Request&, httplib::Response& res) {
          std::lock_guard lock(mu_);
          reply(res, 200,
                {{"status", "healthy"}, {"version", scenario_.version}, {"environment", env}});
        });

  route("POST", "/auth/login",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          if (text_member(body, "password") != scenario_.password) return refuse(res);
          if (scenario_.mfa) {
            const std::string id = issue("ch-");
            challenge_[env] = id;
            nlohmann::json answer{{"mfa_required", true}, {"challenge_id", id}};
            answer["phone_hint"] =
                scenario_.phone_hint ? nlohmann::json(*scenario_.phone_hint) : nullptr;
            return reply(res, 200, answer);
          }
          const std::string ticket = issue("tk-");
          tickets_.insert({env, ticket});
          reply(res, 200, {{"mfa_required", false}, {"ticket", ticket}});
        });

  route("POST", "/auth/login/2fa",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          const auto current = challenge_.find(env);
          if (current == challenge_.end() || current->second != text_member(body, "challenge_id") ||
              text_member(body, "code") != scenario_.code) {
            return refuse(res);
          }
          challenge_.erase(current);
          const std::string ticket = issue("tk-");
          tickets_.insert({env, ticket});
          reply(res, 200, {{"ticket", ticket}});
        });

  route("POST", "/auth/login/2fa/resend",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          const auto current = challenge_.find(env);
          if (current == challenge_.end() || current->second != text_member(body, "challenge_id")) {
            return refuse(res);
          }
          current->second = issue("ch-");
          nlohmann::json answer{{"challenge_id", current->second}};
          answer["phone_hint"] =
              scenario_.phone_hint ? nlohmann::json(*scenario_.phone_hint) : nullptr;
          reply(res, 200, answer);
        });

  route("POST", "/auth/login/ticket",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          if (tickets_.erase({env, text_member(body, "ticket")}) == 0) return refuse(res);
          issue_tokens(env, res);
        });

  route("POST", "/auth/refresh",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          if (scenario_.refresh_status != 200) return refuse(res, scenario_.refresh_status);
          if (refresh_tokens_.erase({env, text_member(body, "refresh_token")}) == 0)
            return refuse(res);
          issue_tokens(env, res);
        });

  route("GET", "/auth/me",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mu_);
          if (access_tokens_.count({env, bearer_of(req)}) == 0) return refuse(res);
          res.status = 200;
          res.set_content(scenario_.profile_body, "application/json");
        });

  route("POST", "/auth/logout",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          access_tokens_.erase({env, bearer_of(req)});
          refresh_tokens_.erase({env, text_member(body, "refresh_token")});
          res.status = scenario_.logout_status;
        });
}

std::string TavrimenoFake::base(const std::string& environment) const {
  return server_.origin() + prefix_of(environment);
}

void TavrimenoFake::configure(const std::function<void(Scenario&)>& change) {
  std::lock_guard lock(mu_);
  change(scenario_);
}

void TavrimenoFake::set_answer(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[{method, path}] = std::move(answer);
}

void TavrimenoFake::clear_answers() {
  std::lock_guard lock(mu_);
  answers_.clear();
}

void TavrimenoFake::route(const std::string& method, const std::string& path, Handler handler) {
  for (const std::string environment : kEnvironments) {
    server_.route(method, prefix_of(environment) + path,
                  [this, environment, path, handler](const httplib::Request& request,
                                                     httplib::Response& response) {
                    serve(environment, path, handler, request, response);
                  });
  }
}

void TavrimenoFake::serve(const std::string& environment, const std::string& path,
                          const Handler& handler, const httplib::Request& request,
                          httplib::Response& response) {
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mu_);
    auto it = answers_.find({request.method, path});
    if (it != answers_.end()) answer = it->second;
  }
  if (answer) return answer_with(*answer, response);
  handler(environment, request, response);
}

void TavrimenoFake::answer_with(const Answer& answer, httplib::Response& response) {
  using Mode = Answer::Mode;
  if (answer.mode == Mode::silent) {
    server_.hold(kHoldLimit);
    response.status = 500;
    return;
  }
  response.status = answer.status;
  if (answer.location) response.set_header("Location", *answer.location);
  if (answer.mode == Mode::normal) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  // Stalled: announce more than is sent, send the start, then hang.
  const std::string start = answer.body;
  response.set_content_provider(start.size() + 64, answer.content_type,
                                [this, start](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset == 0 && !start.empty()) {
                                    sink.write(start.data(), start.size());
                                    return true;
                                  }
                                  server_.hold(kHoldLimit);
                                  return false;
                                });
}

std::vector<TavrimenoFake::Call> TavrimenoFake::calls() const {
  std::vector<Call> out;
  for (const auto& request : server_.requests()) {
    for (const std::string environment : kEnvironments) {
      const std::string prefix = prefix_of(environment);
      if (request.path.rfind(prefix, 0) != 0) continue;
      out.push_back(Call{environment, request.method, request.path.substr(prefix.size()),
                         request.header("authorization"), request.has_header("authorization"),
                         request.body, request.header("user-agent")});
    }
  }
  return out;
}

std::vector<std::string> TavrimenoFake::call_lines() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) out.push_back(call.line());
  return out;
}

bool TavrimenoFake::access_token_valid(const std::string& token) const {
  std::lock_guard lock(mu_);
  for (const auto& [env, value] : access_tokens_) {
    if (value == token) return true;
  }
  return false;
}

std::string TavrimenoFake::issue(const std::string& prefix) {
  return prefix + std::to_string(next_id_++);
}

void TavrimenoFake::issue_tokens(const std::string& environment, httplib::Response& response) {
  const std::string access = issue("at-");
  const std::string refresh = issue("rt-");
  access_tokens_.insert({environment, access});
  refresh_tokens_.insert({environment, refresh});
  reply(
      response, 200,
      {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", scenario_.expires_in}});
}

}  // namespace tesmora::testing
