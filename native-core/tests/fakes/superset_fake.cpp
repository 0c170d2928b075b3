/*
 * Imitates two separate ways into Superset. In the browser way, GET /login/ hands out an anonymous
 * session cookie, POST /login/ trades it for a signed one, and the profile and dashboard handlers
 * check that. In the API way, a JSON login issues access tokens that the list and chart handlers
 * check. The state sits under mu_: stalls() and api_authorized() lock it themselves and must be
 * called before a handler locks, while signed_in() and find_chart() expect the caller to hold it.
 */
#include "fakes/superset_fake.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/form.hpp"

namespace tesmora::testing {

namespace {

constexpr auto kHoldLimit = std::chrono::seconds(30);

// The value of cookie `name` in a Cookie header, or "".
std::string cookie_value(const httplib::Request& request, const std::string& name) {
  // For "a=1; session=anon-1" the pieces are "a=1" and " session=anon-1", and the leading blank is
  // dropped before comparing. Matching on name plus "=" keeps "session2=x" from passing as
  // "session". The first match wins.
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
  // The pattern needs a segment after the slash, so the list route "/api/v1/dashboard/" does not
  // fall under it. The cookie routes are not wrapped in switches_; apart from the dashboard page
  // they are delayed through the scenario's stall_path.
  server_.route_pattern("GET", "/api/v1/dashboard/[^/]+", [this](const auto& q, auto& r) { dashboard(q, r); });
  server_.route_pattern("GET", "/superset/dashboard/[^/]+/", [this](const auto& q, auto& r) { dashboard_page(q, r); });
  server_.route("POST", "/api/v1/security/login",
                switches_.wrap([this](const auto& q, auto& r) { api_login(q, r); }));
  server_.route("GET", "/api/v1/dashboard/", switches_.wrap([this](const auto& q, auto& r) { dashboard_list(q, r); }));
  server_.route("GET", "/api/v1/chart/", switches_.wrap([this](const auto& q, auto& r) { chart_list(q, r); }));
  server_.route_pattern("GET", "/api/v1/chart/[0-9]+",
                        switches_.wrap([this](const auto& q, auto& r) { chart_record(q, r); }));
  server_.route_pattern("GET", "/api/v1/chart/[0-9]+/data/",
                        switches_.wrap([this](const auto& q, auto& r) { chart_data(q, r); }));
  server_.route("POST", "/api/v1/chart/data",
                switches_.wrap([this](const auto& q, auto& r) { chart_data_query(q, r); }));
  // The dashboard page's script posts its findings here; a test can read them from the server's
  // request log.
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

// signed_in() refuses an empty stored value, so this ends the browser session until the next
// successful sign-in. Access tokens of the API stay valid.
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
  // targets already holds "[", so a size above 1 means an earlier entry exists and a comma is due.
  // Entries go into the script unescaped, so a target must not contain quotes or backslashes.
  for (const auto& target : scenario_.escape_targets) targets += (targets.size() > 1 ? ",\"" : "\"") + target + "\"";
  targets += "]";
  // The script reports first, then tries the targets 300 ms apart and reloads 700 ms after the
  // last step. step is passed for success and failure alike, so a failed report does not stop the
  // walk. A navigation that goes through replaces the page and its timers, so later targets are
  // reached only when the earlier ones leave the page in place.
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

// Copies the path under the lock but waits without it, so other requests are still served during
// the hold. On true the caller returns without filling in the response.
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
  // Leaves before a cookie is issued, so a refused page keeps the previous anonymous value.
  if (response.status != 200) return;
  // Each page load replaces the value, so only the cookie of the latest page can sign in. The
  // counter is shared with login_post(): starting from 0, the page gives anon-1 and the sign-in
  // after it gives signed-2 and rt-2.
  anonymous_value_ = "anon-" + std::to_string(++sessions_);
  response.set_header("Set-Cookie", "session=" + anonymous_value_ + "; Path=/; HttpOnly; Secure; SameSite=Lax");
  std::string page = scenario_.login_page;
  if (page.empty()) {
    page = "<!DOCTYPE html><html><body><form method=post action=/login/>"
           "<input id=csrf_token name=csrf_token type=hidden value=\"" + scenario_.token + "\">"
           "<input name=username><input name=password type=password></form></body></html>";
  }
  // Padding only lengthens the page with trailing blanks; a page that is already longer is sent
  // whole.
  if (scenario_.login_page_bytes && page.size() < *scenario_.login_page_bytes) {
    page.append(*scenario_.login_page_bytes - page.size(), ' ');
  }
  // The providers below run after this handler has returned and released mu_, so they share
  // ownership of the text and touch no scenario fields.
  const auto body = std::make_shared<const std::string>(std::move(page));
  // Chunked sending takes precedence over a declared length. A page of 100000 bytes goes out as
  // 65536 and then 34464 bytes, and the next call finds the offset at the end and finishes the
  // body.
  if (scenario_.login_page_chunked) {
    response.set_chunked_content_provider("text/html", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      return sink.write(body->data() + offset, std::min<std::size_t>(64 << 10, body->size() - offset));
    });
  } else if (scenario_.login_page_declared_bytes) {
    // The declared number becomes the content length, whatever the page's real size. With 100
    // declared and a page of 40 bytes, the first call writes the 40 and the next one 60 blanks;
    // with fewer declared than the page has, the page is cut off.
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
  // Fields are compared by position, so the order username, password, csrf_token is required and
  // an extra field fails. The size test comes first because it guards the indexing.
  const bool form_ok = form.size() == 3 && form[0] == std::pair<std::string, std::string>("username", scenario_.username) &&
                       form[1] == std::pair<std::string, std::string>("password", scenario_.password) &&
                       form[2] == std::pair<std::string, std::string>("csrf_token", scenario_.token);
  // The headers must match exactly, so a Content-Type with a charset parameter fails.
  // cookie_value() returns "" for a missing cookie, so without the emptiness test a post made
  // before any page load would match an empty anonymous value.
  const bool ok = form_ok && request.get_header_value("Origin") == server_.origin() &&
                  request.get_header_value("Referer") == server_.origin() + "/login/" &&
                  request.get_header_value("Content-Type") == "application/x-www-form-urlencoded" &&
                  !anonymous_value_.empty() && cookie_value(request, "session") == anonymous_value_;
  if (!ok) {
    // Superset shows the form again when a sign-in does not take.
    response.status = 200;
    // No cookie is set and session_value_ is left alone, so a failed attempt does not end an
    // earlier session. With status 200, a client has to tell failure by other signs.
    response.set_content("<html><body>Invalid login</body></html>", "text/html");
    return;
  }
  // Status and Location only shape the reply; the session below is created whatever they are.
  response.status = scenario_.post_status;
  if (scenario_.location) response.set_header("Location", *scenario_.location);
  session_value_ = "signed-" + std::to_string(++sessions_);
  response.set_header("Set-Cookie", "session=" + session_value_ + "; Path=/; HttpOnly; Secure; SameSite=Lax");
  // set_header() adds another header line instead of replacing the last one, so all the cookies
  // are sent.
  response.set_header("Set-Cookie", "remember_token=rt-" + std::to_string(sessions_) + "; Path=/; Secure");
  for (std::size_t i = 0; i < scenario_.extra_cookies; ++i) {
    response.set_header("Set-Cookie", "extra-" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/");
  }
  if (scenario_.odd_cookie_name) response.set_header("Set-Cookie", *scenario_.odd_cookie_name + "=x; Path=/");
}

// The caller holds mu_. Without the emptiness test, a request with no session cookie would count
// as signed in before the first sign-in or after expire_session(), as "" equals "".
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
  // profile_username lets the profile name a different user than the one who signed in. profile_id
  // is inserted without quotes, so the scenario's text decides its JSON type: 7 gives a number,
  // "7" with its quotes a string.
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
  // The id in the path is not looked at; the reply carries the scenario's dashboard_id. A status
  // other than 200 goes out without a body.
  response.status = scenario_.dashboard_status;
  if (response.status != 200) return;
  response.set_content(R"({"result":{"dashboard_title":"Sales","id":)" + scenario_.dashboard_id + "}}",
                       "application/json");
}

void SupersetFake::api_login(const httplib::Request& request, httplib::Response& response) {
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so it ends
  // in the 401 below. A missing field reads as null and equals no string.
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
  // Tokens pile up, so earlier ones stay valid after a new login. The refresh token is numbered
  // after the push and so shares the number: ss-access-1 comes with ss-refresh-1.
  access_tokens_.push_back("ss-access-" + std::to_string(access_tokens_.size() + 1));
  response.set_content(nlohmann::json{{"access_token", access_tokens_.back()},
                                      {"refresh_token", "ss-refresh-" + std::to_string(access_tokens_.size())}}
                           .dump(),
                       "application/json");
}

// Accepts the scenario's fixed api_token or any token issued by api_login(). The emptiness test
// keeps a request without a Bearer header from matching an empty api_token.
bool SupersetFake::api_authorized(const httplib::Request& request) const {
  const std::string token = bearer_token(request);
  std::lock_guard lock(mu_);
  return !token.empty() &&
         (token == scenario_.api_token || std::ranges::find(access_tokens_, token) != access_tokens_.end());
}

namespace {

void refuse(httplib::Response& response) {
  response.status = 401;
  response.set_content(R"({"msg":"Not authorized"})", "application/json");
}

// The chart id of a path "/api/v1/chart/<id>…".
std::uint64_t chart_id_of(const std::string& path) {
  // std::stoull stops at the first character that is not a digit, so "12/data/" gives 12. The
  // route patterns ensure that the id starts with a digit.
  return std::stoull(path.substr(std::string("/api/v1/chart/").size()));
}

// A data reply of `chart` in its shape.
nlohmann::json data_reply(const SupersetFake::Chart& chart) {
  using Shape = SupersetFake::ResultShape;
  // Two rows give C1 with 10 and C2 with 20.
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 1; i <= chart.rows; ++i) {
    rows.push_back({{"country", "C" + std::to_string(i)}, {"sum__amount", i * 10}});
  }
  nlohmann::json result = {{"colnames", {"country", "sum__amount"}},
                           {"data", std::move(rows)},
                           {"rowcount", chart.rows},
                           {"status", "success"}};
  // Each faulty shape that keeps its single result alters one field and leaves the rest as for a
  // good reply: failed and error_text still carry the rows, and no_data still reports the full
  // rowcount.
  switch (chart.shape) {
    case Shape::complete:
      break;
    case Shape::two_results:
      return {{"result", {result, result}}};
    case Shape::empty_result:
      return {{"result", nlohmann::json::array()}};
    case Shape::failed:
      result["status"] = "failed";
      break;
    case Shape::error_text:
      result["error"] = "column \"amount\" does not exist";
      break;
    case Shape::no_data:
      result["data"] = nullptr;
      break;
  }
  // The inner braces make a one-element array, since they hold an object and not a pair that
  // starts with a string.
  return {{"result", {result}}};
}

}  // namespace

// The pointer leads into scenario_, which configure() overwrites, so it may be used only while the
// caller holds mu_. It is null for an unknown id, and the first of several equal ids wins.
const SupersetFake::Chart* SupersetFake::find_chart(std::uint64_t id) const {
  const auto found = std::ranges::find(scenario_.charts, id, &Chart::id);
  return found == scenario_.charts.end() ? nullptr : &*found;
}

void SupersetFake::dashboard_list(const httplib::Request& request, httplib::Response& response) {
  if (!api_authorized(request)) return refuse(response);
  std::lock_guard lock(mu_);
  // dashboard_id is inserted without quotes in both places, so it has to be valid JSON by itself,
  // such as 7.
  response.set_content(R"({"count":1,"ids":[)" + scenario_.dashboard_id +
                           R"(],"result":[{"changed_on_utc":"2026-01-02T03:04:05.000000+0000","dashboard_title":"Sales",)"
                           R"("id":)" + scenario_.dashboard_id +
                           R"(,"json_metadata":"{}","owners":[{"id":1}],"published":true}]})",
                       "application/json");
}

void SupersetFake::chart_list(const httplib::Request& request, httplib::Response& response) {
  if (!api_authorized(request)) return refuse(response);
  std::lock_guard lock(mu_);
  nlohmann::json reply = {{"ids", nlohmann::json::array()}, {"result", nlohmann::json::array()}};
  for (const auto& chart : scenario_.charts) {
    reply["ids"].push_back(chart.id);
    // The three braces around the owner's id build an array holding one object, [{"id":1}].
    reply["result"].push_back({{"changed_on_utc", "2026-01-02T03:04:05.000000+0000"},
                               {"description", nullptr},
                               {"id", chart.id},
                               {"owners", {{{"id", 1}}}},
                               {"params", chart.params},
                               {"slice_name", chart.slice_name},
                               {"viz_type", chart.viz_type}});
  }
  // count is left out unless the scenario sets it, and it need not agree with the number of charts
  // listed.
  if (scenario_.chart_count) reply["count"] = *scenario_.chart_count;
  response.set_content(reply.dump(), "application/json");
}

void SupersetFake::chart_record(const httplib::Request& request, httplib::Response& response) {
  if (!api_authorized(request)) return refuse(response);
  std::lock_guard lock(mu_);
  const Chart* chart = find_chart(chart_id_of(request.path));
  if (!chart) {
    response.status = 404;
    return;
  }
  // query_context is null even for a chart with saved_query_context set; that flag shows only in
  // the answer of chart_data().
  response.set_content(nlohmann::json{{"id", chart->id},
                                      {"result",
                                       {{"cache_timeout", nullptr},
                                        {"id", chart->id},
                                        {"params", chart->params},
                                        {"query_context", nullptr},
                                        {"slice_name", chart->slice_name},
                                        {"viz_type", chart->viz_type}}}}
                           .dump(),
                       "application/json");
}

void SupersetFake::chart_data(const httplib::Request& request, httplib::Response& response) {
  if (!api_authorized(request)) return refuse(response);
  std::lock_guard lock(mu_);
  const Chart* chart = find_chart(chart_id_of(request.path));
  if (!chart) {
    response.status = 404;
    return;
  }
  // Only this GET route depends on the saved context. chart_data_query() answers for the same
  // chart without looking at the flag.
  if (!chart->saved_query_context) {
    response.status = 400;
    response.set_content(R"({"message":"Chart has no query context saved. Please save the chart again."})",
                         "application/json");
    return;
  }
  response.set_content(data_reply(*chart).dump(), "application/json");
}

void SupersetFake::chart_data_query(const httplib::Request& request, httplib::Response& response) {
  if (!api_authorized(request)) return refuse(response);
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  // value() throws on anything but an object, so each level is tested first and falls back to
  // null. A body of {"form_data":{"slice_id":7}} leads to chart 7.
  const auto form = body.is_object() ? body.value("form_data", nlohmann::json()) : nlohmann::json();
  const auto slice = form.is_object() ? form.value("slice_id", nlohmann::json()) : nlohmann::json();
  std::lock_guard lock(mu_);
  // A negative, fractional or quoted slice_id is not an unsigned number, so it finds no chart and
  // gets the 400 below.
  const Chart* chart = slice.is_number_unsigned() ? find_chart(slice.get<std::uint64_t>()) : nullptr;
  // An unknown chart and a wrong Content-Type get the same reply, so the message does not tell
  // them apart. The header must match exactly, without parameters.
  if (request.get_header_value("Content-Type") != "application/json" || !chart) {
    response.status = 400;
    response.set_content(R"({"message":"Request is not JSON"})", "application/json");
    return;
  }
  response.set_content(data_reply(*chart).dump(), "application/json");
}

}  // namespace tesmora::testing
