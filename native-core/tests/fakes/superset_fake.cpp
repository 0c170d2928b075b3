#include "fakes/superset_fake.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/form.hpp"

namespace tesmora::testing {

namespace {

constexpr auto kHoldLimit = std::chrono::seconds(30);

// The value of cookie `name` in a Cookie header, or "".
std::string cookie_value(const httplib::Request& request, const std::string& name) {
  const std::string header = request.get_header_value("Cookie");
  std::size_t start = 0;
  while (start <= header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string piece = header.substr(start, end - start);
    while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
    if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

SupersetFake::SupersetFake() {
  server_.route("GET", "/login/", [this](const auto& q, auto& r) { login_page(q, r); });
  server_.route("POST", "/login/", [this](const auto& q, auto& r) { login_post(q, r); });
  server_.route("GET", "/api/v1/me/", [this](const auto& q, auto& r) { profile(q, r); });
  server_.route_pattern("GET", "/api/v1/dashboard/[^/]+", [this](const auto& q, auto& r) { dashboard(q, r); });
  server_.route_pattern("GET", "/superset/dashboard/[^/]+/", [this](const auto& q, auto& r) { dashboard_page(q, r); });
  server_.route("POST", "/api/v1/security/login",
                switches_.wrap([this](const auto& q, auto& r) { api_login(q, r); }));
  server_.route("GET", "/api/v1/dashboard/", switches_.wrap([this](const auto& q, auto& r) { dashboard_list(q, r); }));
  server_.route("POST", "/report", [](const auto&, auto& r) { r.set_content("{}", "application/json"); });
}

void SupersetFake::configure(const Scenario& scenario) {
  std::lock_guard lock(mu_);
  scenario_ = scenario;
}

std::string SupersetFake::dashboard_url(const std::string& id) const {
  return origin() + "/superset/dashboard/" + id + "/";
}

std::string SupersetFake::session_value() const {
  std::lock_guard lock(mu_);
  return session_value_;
}

std::vector<std::string> SupersetFake::request_lines() const {
  std::vector<std::string> lines;
  for (const auto& request : server_.requests()) lines.push_back(request.method + " " + request.path);
  return lines;
}

void SupersetFake::expire_session() {
  std::lock_guard lock(mu_);
  session_value_.clear();
}

void SupersetFake::dashboard_page(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mu_);
  if (!signed_in(request)) {
    response.status = 302;
    response.set_header("Location", "/login/?next=" + request.path);
    return;
  }
  std::string targets = "[";
  for (const auto& target : scenario_.escape_targets) targets += (targets.size() > 1 ? ",\"" : "\"") + target + "\"";
  targets += "]";
  response.set_content(R"(<!doctype html><html><head><meta charset="utf-8"><title>Sales</title></head><body><script>
const report = { bridge: typeof window.tesmoraShell,
  handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesmora) };
try { report.popup = window.open('/popup') !== null; } catch (e) { report.popup = false; }
const targets = )" + targets + R"(;
let next = 0;
const step = () => {
  if (next < targets.length) { location.href = targets[next++]; setTimeout(step, 300); }
  else setTimeout(() => location.reload(), 700);
};
fetch('/report', { method: 'POST', body: JSON.stringify(report) }).then(step, step);
</script></body></html>)",
                       "text/html");
}

bool SupersetFake::stalls(const httplib::Request& request) {
  std::optional<std::string> stall;
  {
    std::lock_guard lock(mu_);
    stall = scenario_.stall_path;
  }
  if (!stall || *stall != request.path) return false;
  server_.hold(kHoldLimit);
  return true;
}

void SupersetFake::login_page(const httplib::Request& request, httplib::Response& response) {
  if (stalls(request)) return;
  std::lock_guard lock(mu_);
  response.status = scenario_.login_status;
  if (response.status != 200) return;
  anonymous_value_ = "anon-" + std::to_string(++sessions_);
  response.set_header("Set-Cookie", "session=" + anonymous_value_ + "; Path=/; HttpOnly; Secure; SameSite=Lax");
  std::string page = scenario_.login_page;
  if (page.empty()) {
    page = "<!DOCTYPE html><html><body><form method=post action=/login/>"
           "<input id=csrf_token name=csrf_token type=hidden value=\"" + scenario_.token + "\">"
           "<input name=username><input name=password type=password></form></body></html>";
  }
  if (scenario_.login_page_bytes && page.size() < *scenario_.login_page_bytes) {
    page.append(*scenario_.login_page_bytes - page.size(), ' ');
  }
  const auto body = std::make_shared<const std::string>(std::move(page));
  if (scenario_.login_page_chunked) {
    response.set_chunked_content_provider("text/html", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      return sink.write(body->data() + offset, std::min<std::size_t>(64 << 10, body->size() - offset));
    });
  } else if (scenario_.login_page_declared_bytes) {
    response.set_content_provider(*scenario_.login_page_declared_bytes, "text/html",
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                    std::string chunk(std::min<std::size_t>(length, 64 << 10), ' ');
                                    if (offset < body->size()) chunk = body->substr(offset, chunk.size());
                                    return sink.write(chunk.data(), chunk.size());
                                  });
  } else {
    response.set_content(*body, "text/html");
  }
}

void SupersetFake::login_post(const httplib::Request& request, httplib::Response& response) {
  if (stalls(request)) return;
  std::lock_guard lock(mu_);
  const auto form = parse_form_urlencoded(request.body);
  const bool form_ok = form.size() == 3 && form[0] == std::pair<std::string, std::string>("username", scenario_.username) &&
                       form[1] == std::pair<std::string, std::string>("password", scenario_.password) &&
                       form[2] == std::pair<std::string, std::string>("csrf_token", scenario_.token);
  const bool ok = form_ok && request.get_header_value("Origin") == server_.origin() &&
                  request.get_header_value("Referer") == server_.origin() + "/login/" &&
                  request.get_header_value("Content-Type") == "application/x-www-form-urlencoded" &&
                  !anonymous_value_.empty() && cookie_value(request, "session") == anonymous_value_;
  if (!ok) {
    // Superset shows the form again when a sign-in does not take.
    response.status = 200;
    response.set_content("<html><body>Invalid login</body></html>", "text/html");
    return;
  }
  response.status = scenario_.post_status;
  if (scenario_.location) response.set_header("Location", *scenario_.location);
  session_value_ = "signed-" + std::to_string(++sessions_);
  response.set_header("Set-Cookie", "session=" + session_value_ + "; Path=/; HttpOnly; Secure; SameSite=Lax");
  response.set_header("Set-Cookie", "remember_token=rt-" + std::to_string(sessions_) + "; Path=/; Secure");
  for (std::size_t i = 0; i < scenario_.extra_cookies; ++i) {
    response.set_header("Set-Cookie", "extra-" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/");
  }
  if (scenario_.odd_cookie_name) response.set_header("Set-Cookie", *scenario_.odd_cookie_name + "=x; Path=/");
}

bool SupersetFake::signed_in(const httplib::Request& request) const {
  return !session_value_.empty() && cookie_value(request, "session") == session_value_;
}

void SupersetFake::profile(const httplib::Request& request, httplib::Response& response) {
  if (stalls(request)) return;
  std::lock_guard lock(mu_);
  if (!signed_in(request)) {
    response.status = 401;
    return;
  }
  const std::string username = scenario_.profile_username.value_or(scenario_.username);
  response.set_content(R"({"result":{"first_name":"Ana","id":)" + scenario_.profile_id + R"(,"username":")" +
                           username + R"("}})",
                       "application/json");
}

void SupersetFake::dashboard(const httplib::Request& request, httplib::Response& response) {
  if (stalls(request)) return;
  std::lock_guard lock(mu_);
  if (!signed_in(request)) {
    response.status = 401;
    return;
  }
  response.status = scenario_.dashboard_status;
  if (response.status != 200) return;
  response.set_content(R"({"result":{"dashboard_title":"Sales","id":)" + scenario_.dashboard_id + "}}",
                       "application/json");
}

void SupersetFake::api_login(const httplib::Request& request, httplib::Response& response) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mu_);
  const bool ok = body.is_object() && body.value("username", nlohmann::json()) == scenario_.username &&
                  body.value("password", nlohmann::json()) == scenario_.password &&
                  body.value("provider", nlohmann::json()) == "db";
  if (!ok) {
    response.status = 401;
    response.set_content(R"({"message":"Not authorized"})", "application/json");
    return;
  }
  access_tokens_.push_back("ss-access-" + std::to_string(access_tokens_.size() + 1));
  response.set_content(nlohmann::json{{"access_token", access_tokens_.back()},
                                      {"refresh_token", "ss-refresh-" + std::to_string(access_tokens_.size())}}
                           .dump(),
                       "application/json");
}

void SupersetFake::dashboard_list(const httplib::Request& request, httplib::Response& response) {
  const std::string token = bearer_token(request);
  std::lock_guard lock(mu_);
  if (token.empty() || std::ranges::find(access_tokens_, token) == access_tokens_.end()) {
    response.status = 401;
    response.set_content(R"({"msg":"Not authorized"})", "application/json");
    return;
  }
  response.set_content(R"({"count":1,"ids":[)" + scenario_.dashboard_id + R"(],"result":[{"dashboard_title":"Sales","id":)" +
                           scenario_.dashboard_id + "}]}",
                       "application/json");
}

}  // namespace tesmora::testing
