/*
 * Answers an API on a loopback server with state that carries over from one request to the next.
 * The constructor registers every route twice, once under "/sandbox/api/v1" and once under
 * "/production/api/v1", and each request passes through serve(), which prefers a scripted answer
 * over the route's own handler. Sign-in runs from password to ticket, with a challenge in between
 * when the scenario asks for one, and from ticket to a token pair that opens the company routes.
 * Tickets, challenges and tokens are stored with their environment, so those of one are refused by
 * the other. Tests change the scenario and the company data through callbacks under mu_, the lock
 * the handlers also take.
 */
#include "fakes/tavrimeno_fake.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

namespace tesmora::testing {

namespace {

// route(), route_pattern() and calls() loop over this list, so a further entry gets all routes and
// shows up in calls() without other changes.
constexpr const char* kEnvironments[] = {"sandbox", "production"};
// Passed to server_.hold() by the silent and stalled modes of answer_with(), which go on to a 500
// or a cut-off body once that call returns.
constexpr auto kTavrimenoHoldLimit = std::chrono::seconds(20);

// No slash at the end: "sandbox" gives "/sandbox/api/v1", and cutting that off a request path
// leaves a rest that starts with "/", as segment() and the keys of answers_ need.
std::string prefix_of(const std::string& environment) { return "/" + environment + "/api/v1"; }

// A malformed body gives a discarded value instead of an exception. It is not an object, so
// text_member() then treats it like a body without the member.
nlohmann::json body_of(const httplib::Request& request) {
  return nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
}

// A missing member, a member of another type and a body that is no object all give "". The
// contains() test must come before body[name], because operator[] on a const json may not be used
// with an absent key.
std::string text_member(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return "";
  return body[name].get<std::string>();
}

// dump() throws on text that is not valid UTF-8, so scenario strings that end up in a body, such
// as version or phone_hint, have to be UTF-8.
void reply(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// One body for every refusal, so a client cannot tell a wrong password from a used ticket or an
// unknown token. Only the refresh route passes another status.
void refuse_credentials(httplib::Response& response, int status = 401) {
  reply(response, status, {{"detail", {{"error", "invalid_credentials"}}}});
}

// The request's path below the base address of `environment` (decoded).
std::string below_base(const std::string& environment, const httplib::Request& request) {
  // Needs no test for the prefix: handlers are reached through routes registered under the prefix
  // of this same environment.
  return request.path.substr(prefix_of(environment).size());
}

// The `index`-th segment of a path below the base ("/companies/x/sync" has
// "companies" at 0 and "x" at 1); "" when there is none.
std::string segment(const std::string& path, std::size_t index) {
  // Starts behind the leading "/". For "/companies/x/sync" and index 1, the slash is found at 10,
  // start becomes 11, the next slash is at 12, and the result is the one character "x".
  std::size_t start = 1;
  for (std::size_t i = 0; i < index; ++i) {
    start = path.find('/', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  // For the last segment find() gives npos; the length is then far larger than the rest, and
  // substr() cuts it to the end of the path.
  return path.substr(start, path.find('/', start) - start);
}

// The query parameter `name` as a whole number, `fallback` when absent or not
// a number.
std::size_t number_param(const httplib::Request& request, const char* name, std::size_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  // Accepts digits alone, so "-1", "+5" or " 7" give the fallback rather than whatever stoull
  // would make of them.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return static_cast<std::size_t>(std::stoull(text));
}

// Without the header, or with another scheme, the result is "". That never matches a stored access
// token, since those start with "at-".
std::string bearer_of(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : "";
}

}  // namespace

// The handlers lock mu_ themselves, because serve() has released it before it calls them. The
// helpers they use (issue(), issue_tokens(), authorised_locked()) rely on that lock and do not
// take it again.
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
          // The password is the only member compared; an account name in the body is not looked
          // at.
          if (text_member(body, "password") != scenario_.password) return refuse_credentials(res);
          if (scenario_.mfa) {
            const std::string id = issue("ch-");
            // One open challenge per environment: a second sign-in overwrites the first one's id,
            // which is refused from then on.
            challenge_[env] = id;
            nlohmann::json answer{{"mfa_required", true}, {"challenge_id", id}};
            // The member is present in either case, as null when the scenario has no hint, so a
            // client meets a null and not an absent key.
            answer["phone_hint"] =
                scenario_.phone_hint ? nlohmann::json(*scenario_.phone_hint) : nullptr;
            return reply(res, 200, answer);
          }
          const std::string ticket = issue("tk-");
          // The ticket is good for one call of /auth/login/ticket in this environment.
          tickets_.insert({env, ticket});
          reply(res, 200, {{"mfa_required", false}, {"ticket", ticket}});
        });

  route("POST", "/auth/login/2fa",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          const auto current = challenge_.find(env);
          // The end() test comes first because the others read through the iterator. A wrong code
          // leaves the challenge in place, so the client can try again with the same id.
          if (current == challenge_.end() || current->second != text_member(body, "challenge_id") ||
              text_member(body, "code") != scenario_.code) {
            return refuse_credentials(res);
          }
          // Dropped on success, so the same challenge and code cannot produce a second ticket.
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
            return refuse_credentials(res);
          }
          // Replaces the id in place while the accepted code stays the same. If ch-4 is resent as
          // ch-5, a 2fa call that still names ch-4 gets a 401.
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
          // erase() tests and uses up the ticket in one step: it returns 0 for an unknown ticket,
          // for one already redeemed and for one issued in the other environment.
          if (tickets_.erase({env, text_member(body, "ticket")}) == 0) return refuse_credentials(res);
          issue_tokens(env, res);
        });

  route("POST", "/auth/refresh",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          // Decided before the token is touched, so a refresh token refused this way still works
          // once the scenario is back at 200.
          if (scenario_.refresh_status != 200) return refuse_credentials(res, scenario_.refresh_status);
          // Each refresh token works once; the reply carries its successor. Access tokens issued
          // earlier stay valid, as issue_tokens() only adds.
          if (refresh_tokens_.erase({env, text_member(body, "refresh_token")}) == 0) return refuse_credentials(res);
          issue_tokens(env, res);
        });

  route("GET", "/auth/me",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mu_);
          if (access_tokens_.count({env, bearer_of(req)}) == 0) return refuse_credentials(res);
          res.status = 200;
          // Sent as the scenario's text, byte for byte. The workspace route parses the same text,
          // so it has to be valid JSON for that route.
          res.set_content(scenario_.profile_body, "application/json");
        });

  route("POST", "/auth/logout",
        [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
          const auto body = body_of(req);
          std::lock_guard lock(mu_);
          // Tokens that are not known are ignored, and the scenario's status is sent either way:
          // with logout_status 500 the client sees a failure although its tokens are gone.
          access_tokens_.erase({env, bearer_of(req)});
          refresh_tokens_.erase({env, text_member(body, "refresh_token")});
          res.status = scenario_.logout_status;
        });

  add_sync_routes();
}

// The caller holds mu_. On false the 401 is already in `response`, so the handler just returns.
bool TavrimenoFake::authorised_locked(const std::string& environment, const httplib::Request& request,
                                      httplib::Response& response) const {
  if (access_tokens_.count({environment, bearer_of(request)}) != 0) return true;
  refuse_credentials(response);
  return false;
}

// Handlers take ids from the path with segment() and not from the regex groups, so the index in
// each one must follow its pattern: in "/companies/x/sync/runs/r" the company is segment 1 and the
// run is segment 4.
void TavrimenoFake::add_sync_routes() {
  // One path segment of at least one character; it cannot run across a "/", so "/companies/<id>"
  // does not also match the longer company paths.
  constexpr const char* kId = "([^/]+)";
  const std::string company = std::string("/companies/") + kId;

  route_pattern("GET", std::string("/workspaces/") + kId + "/companies",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  const auto profile = nlohmann::json::parse(scenario_.profile_body);
                  // A profile without "workspace_id" gives "", which no path can equal because the
                  // pattern asks for at least one character, so every workspace is then forbidden.
                  if (segment(below_base(env, req), 1) != profile.value("workspace_id", "")) {
                    return reply(res, 403, {{"detail", {{"error", "forbidden"}}}});
                  }
                  res.status = 200;
                  // Spliced in as text, so sync_.companies has to be a JSON array. The company
                  // route below parses the same text, which keeps list and detail in agreement.
                  res.set_content(R"({"data":)" + sync_.companies + "}", "application/json");
                });

  route_pattern("GET", company,
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  const std::string id = segment(below_base(env, req), 1);
                  for (const auto& listed : nlohmann::json::parse(sync_.companies)) {
                    if (listed.value("id", "") != id) continue;
                    nlohmann::json detail = nlohmann::json::object();
                    // Only these members pass into the detail; others in the list entry are left
                    // out, and one the entry lacks stays absent instead of turning into null.
                    for (const char* member : {"id", "name", "ico"}) {
                      if (listed.contains(member)) detail[member] = listed[member];
                    }
                    // Applied after the copy, so it wins over the listed id: the record then names
                    // another company than the one asked for.
                    if (sync_.detail_id) detail["id"] = *sync_.detail_id;
                    return reply(res, 200, detail);
                  }
                  reply(res, 404, {{"detail", {{"error", "not_found"}}}});
                });

  route_pattern("GET", company + "/sync/formats",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // A company without an entry gets an empty list and a 200, not a 404.
                  const auto found = sync_.formats.find(segment(below_base(env, req), 1));
                  res.status = 200;
                  res.set_content(found == sync_.formats.end() ? R"({"items":[]})" : found->second,
                                  "application/json");
                });

  // The pattern "/invoices/<id>" matches this path too, with "documents" as the id. Keep this
  // registration ahead of it, since httplib takes the first pattern that matches.
  route_pattern("GET", company + "/invoices/documents",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  const auto& all = sync_.documents[segment(below_base(env, req), 1)];
                  const std::size_t page = number_param(req, "page", 1);
                  const std::size_t size = number_param(req, "page_size", 100);
                  std::string items;
                  // Pages count from 1. With 250 documents, page=3 and page_size=100, i runs from
                  // 200 to 249. For page=0 the start is set to 0, since page - 1 would wrap
                  // around, and the bound page * size is 0, so the page is empty. "total" stays
                  // the full count on every page.
                  for (std::size_t i = (page == 0 ? 0 : page - 1) * size; i < all.size() && i < page * size; ++i) {
                    if (!items.empty()) items += ',';
                    items += all[i];
                  }
                  res.status = 200;
                  res.set_content(R"({"items":[)" + items + R"(],"total":)" + std::to_string(all.size()) + "}",
                                  "application/json");
                });

  route_pattern("GET", company + "/invoices/" + kId,
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  for (const auto& document : sync_.documents[segment(below_base(env, req), 1)]) {
                    // The stored documents are JSON text; each is parsed just to compare its id,
                    // and the match is sent as stored.
                    if (nlohmann::json::parse(document).value("id", "") != segment(below_base(env, req), 3)) continue;
                    res.status = 200;
                    res.set_content(document, "application/json");
                    return;
                  }
                  res.status = 404;
                });

  route_pattern("POST", company + "/sync/files",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // Both multipart parts are required; "arrival_status" is optional and recorded
                  // as "" when absent.
                  if (!req.has_file("files") || !req.has_file("format")) {
                    return reply(res, 422, {{"detail", {{"error", "invalid_upload"}}}});
                  }
                  char run_id[37];
                  // Has the shape of a version 4 UUID: 24 fixed characters and 12 digits, plus the
                  // terminator, fill the 37 bytes. Counter value 42 gives
                  // "00000000-0000-4000-8000-000000000042".
                  std::snprintf(run_id, sizeof run_id, "00000000-0000-4000-8000-%012llu",
                                static_cast<unsigned long long>(next_id_++));
                  const auto file = req.get_file_value("files");
                  uploads_.push_back(Upload{segment(below_base(env, req), 1), req.get_file_value("format").content,
                                            req.has_file("arrival_status") ? req.get_file_value("arrival_status").content
                                                                           : "",
                                            file.filename, file.content, run_id});
                  // Fixes the status this run reports from now on. A later change of
                  // new_run_status affects new uploads only; to move this run on, a test changes
                  // its run_status entry.
                  sync_.run_status[run_id] = sync_.new_run_status;
                  reply(res, 200, {{"runs", {{{"run_id", run_id}, {"status", sync_.new_run_status}}}}});
                });

  route_pattern("GET", company + "/sync/runs/" + kId,
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // Looked up by the run id alone; the company in the path plays no part.
                  const auto found = sync_.run_status.find(segment(below_base(env, req), 4));
                  if (found == sync_.run_status.end()) {
                    res.status = 404;
                    return;
                  }
                  reply(res, 200, {{"run_id", found->first}, {"status", found->second}});
                });

  route_pattern("POST", company + "/invoices/documents/export",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // An unreadable body or a missing "format" gives "", which ends in the 422 below
                  // like any format without an entry in export_bodies.
                  const std::string format = text_member(body_of(req), "format");
                  const auto found = sync_.export_bodies.find(format);
                  if (found == sync_.export_bodies.end()) {
                    return reply(res, 422, {{"detail", {{"error", "unsupported_format"}}}});
                  }
                  res.status = 200;
                  // Every format other than "csv" is labelled as a zip archive.
                  res.set_content(found->second, format == "csv" ? "text/csv" : "application/zip");
                });

  const std::string money = company + "/apps/accounting/money-s3";
  route_pattern("POST", money + "/import/preview",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  res.status = 200;
                  res.set_content(sync_.money_preview, "application/json");
                });

  route_pattern("POST", money + "/import",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // A configured reply replaces the computed one whole, whatever ids the request
                  // names.
                  if (sync_.money_import) {
                    res.status = 200;
                    res.set_content(*sync_.money_import, "application/json");
                    return;
                  }
                  const auto body = body_of(req);
                  // Made an array explicitly so that a request without ids answers "documents": []
                  // and not null.
                  nlohmann::json documents = nlohmann::json::array();
                  if (body.is_object() && body.contains("external_document_ids") &&
                      body["external_document_ids"].is_array()) {
                    // Reports each id as imported, in request order and in the JSON type it was
                    // sent in: ["a","b"] gives two entries, and an id named twice gives two as
                    // well.
                    for (const auto& id : body["external_document_ids"]) {
                      documents.push_back({{"auto_submit", false},
                                           {"errors", nlohmann::json::array()},
                                           {"external_document_id", id},
                                           {"status", "imported"}});
                    }
                  }
                  reply(res, 200, {{"connector_key", "money-s3"}, {"documents", documents}});
                });

  route_pattern("GET", money + "/export",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // With no export configured the route answers like one that has nothing to give,
                  // while the preview route has no such case.
                  if (!sync_.money_export) return reply(res, 404, {{"detail", {{"error", "not_found"}}}});
                  res.status = 200;
                  res.set_content(*sync_.money_export, "application/json");
                });

  route_pattern("GET", company + "/apps/accounting/" + kId,
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  // Keyed by the connector segment only, so all companies see the same status.
                  // "money-s3" is answered here too when asked for without a further path.
                  const auto found = sync_.connector_status.find(segment(below_base(env, req), 4));
                  if (found == sync_.connector_status.end()) return reply(res, 404, {{"detail", {{"error", "not_found"}}}});
                  res.status = 200;
                  res.set_content(found->second, "application/json");
                });

  route_pattern("GET", company + "/apps/accounting/" + kId + "/activity",
                [this](const std::string& env, const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mu_);
                  if (!authorised_locked(env, req, res)) return;
                  const std::string kind = segment(below_base(env, req), 4);
                  // Scripted pages take precedence over the generated ones. The first page belongs
                  // under the key "", because get_param_value() returns "" when the request has no
                  // cursor; a cursor without a page is a 404.
                  if (const auto scripted = sync_.activity_pages.find(kind); scripted != sync_.activity_pages.end()) {
                    const auto page = scripted->second.find(req.get_param_value("cursor"));
                    if (page == scripted->second.end()) return reply(res, 404, {{"detail", {{"error", "not_found"}}}});
                    res.status = 200;
                    res.set_content(page->second, "application/json");
                    return;
                  }
                  const auto& all = sync_.activity[kind];
                  // In the generated pages the cursor is the index of the first entry to send.
                  // With five entries, cursor=2 and limit=2 send entries 2 and 3 and answer
                  // next_cursor "4"; cursor=4 then sends the last one with null and has_more
                  // false.
                  const std::size_t from = number_param(req, "cursor", 0);
                  const std::size_t limit = number_param(req, "limit", 100);
                  std::string items;
                  std::size_t i = from;
                  for (; i < all.size() && i < from + limit; ++i) {
                    if (!items.empty()) items += ',';
                    items += all[i];
                  }
                  // The loop leaves i at the first entry not sent, which is why it is declared
                  // outside the loop and can serve as the next cursor.
                  const bool more = i < all.size();
                  res.status = 200;
                  res.set_content(R"({"items":[)" + items + R"(],"next_cursor":)" +
                                      (more ? "\"" + std::to_string(i) + "\"" : std::string("null")) +
                                      R"(,"has_more":)" + (more ? "true" : "false") + "}",
                                  "application/json");
                });
}

// Ends without a slash, so a path as given to route() can be appended directly.
std::string TavrimenoFake::base(const std::string& environment) const {
  return server_.origin() + prefix_of(environment);
}

// `change` edits the current scenario in place, so whatever it leaves alone keeps its value. It
// runs with mu_ held: handlers see all of its edits or none, and it must not call methods of this
// object that lock.
void TavrimenoFake::configure(const std::function<void(Scenario&)>& change) {
  std::lock_guard lock(mu_);
  change(scenario_);
}

// Keyed by method and concrete path below the base, without environment or pattern, so one answer
// serves both environments. It stays until it is replaced or cleared, and it takes effect only
// where a registered route matches, because serve() is what looks it up.
void TavrimenoFake::set_answer(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[{method, path}] = std::move(answer);
}

// Removes the scripted answers only; tokens, challenges and uploads stay, and the handlers carry
// on from that state.
void TavrimenoFake::clear_answers() {
  std::lock_guard lock(mu_);
  answers_.clear();
}

// The callback also sees what requests have added, such as the run_status entries of uploads. The
// same limits hold as for configure().
void TavrimenoFake::configure_sync(const std::function<void(SyncData&)>& change) {
  std::lock_guard lock(mu_);
  change(sync_);
}

// Returns a copy made under the lock, so the caller can go through it while further uploads
// arrive.
std::vector<TavrimenoFake::Upload> TavrimenoFake::uploads() const {
  std::lock_guard lock(mu_);
  return uploads_;
}

void TavrimenoFake::route_pattern(const std::string& method, const std::string& pattern, Handler handler) {
  for (const std::string environment : kEnvironments) {
    const std::string prefix = prefix_of(environment);
    // The prefix has no regex metacharacters but "/".
    server_.route_pattern(method, prefix + pattern,
                          [this, environment, prefix, handler](const httplib::Request& request,
                                                               httplib::Response& response) {
                            // Passes on the path as requested, not the pattern, so that a scripted
                            // answer can be aimed at a single company or document.
                            serve(environment, request.path.substr(prefix.size()), handler, request, response);
                          });
  }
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

// A scripted answer skips the handler altogether: no token is checked, and no ticket or challenge
// is used up.
void TavrimenoFake::serve(const std::string& environment, const std::string& path,
                          const Handler& handler, const httplib::Request& request,
                          httplib::Response& response) {
  std::optional<Answer> answer;
  {
    // The answer is copied out and the lock released before anything is sent. A silent answer
    // would otherwise keep mu_ for the whole hold, and the handler needs to lock mu_ itself.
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
    server_.hold(kTavrimenoHoldLimit);
    response.status = 500;
    return;
  }
  response.status = answer.status;
  // Set ahead of the choice of mode, so that chunked, stalled and dropped answers carry it as well
  // as normal ones.
  if (answer.location) response.set_header("Location", *answer.location);
  if (answer.mode == Mode::normal) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  if (answer.mode == Mode::chunked) {
    // httplib calls the provider after this function has returned, when `answer` no longer exists,
    // so the body is kept alive by the shared pointer in the lambda.
    const auto body = std::make_shared<const std::string>(answer.body);
    response.set_chunked_content_provider(answer.content_type, [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // Sends at most 1 MiB a call. A body of 2.5 MiB goes out as 1, 1 and 0.5 MiB, and the call
      // after that finds the offset at the end and finishes; an empty body finishes on the first
      // call.
      return sink.write(body->data() + offset, std::min<std::size_t>(1 << 20, body->size() - offset));
    });
    return;
  }
  // Stalled or dropped: announce more than is sent, send the start, then
  // hang (stalled) or close the connection at once (dropped).
  const std::string start = answer.body;
  const bool hang = answer.mode == Mode::stalled;
  // A body of 100 bytes is announced as 164, so the client is still waiting for 64 bytes after the
  // last one it gets. Even an empty body leaves it waiting.
  response.set_content_provider(start.size() + 64, answer.content_type,
                                [this, start, hang](size_t offset, size_t, httplib::DataSink& sink) {
                                  // The first call sends the whole start; the next one comes with
                                  // an offset past 0 and falls through. An empty start falls
                                  // through at once.
                                  if (offset == 0 && !start.empty()) {
                                    sink.write(start.data(), start.size());
                                    return true;
                                  }
                                  if (hang) server_.hold(kTavrimenoHoldLimit);
                                  // Makes httplib give up the response, so the connection ends
                                  // short of the announced length.
                                  return false;
                                });
}

std::vector<TavrimenoFake::Call> TavrimenoFake::calls() const {
  std::vector<Call> out;
  for (const auto& request : server_.requests()) {
    for (const std::string environment : kEnvironments) {
      const std::string prefix = prefix_of(environment);
      // Requests outside both bases are left out. A path can start with only one of the two
      // prefixes, so no request is listed twice.
      if (request.path.rfind(prefix, 0) != 0) continue;
      // The path is known to start with the prefix, but the target is not tested, so std::min
      // keeps substr() from throwing on a shorter one. The separate flag tells an empty
      // Authorization header from an absent one.
      out.push_back(Call{environment, request.method, request.path.substr(prefix.size()),
                         request.target.substr(std::min(prefix.size(), request.target.size())),
                         request.header("authorization"), request.has_header("authorization"),
                         request.body, request.header("user-agent"), request.parts});
    }
  }
  return out;
}

std::vector<std::string> TavrimenoFake::call_lines() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) out.push_back(call.line());
  return out;
}

// Compares the value alone and so finds a token of either environment. A token counts as valid
// until a logout names it; a refresh does not end it.
bool TavrimenoFake::access_token_valid(const std::string& token) const {
  std::lock_guard lock(mu_);
  for (const auto& [env, value] : access_tokens_) {
    if (value == token) return true;
  }
  return false;
}

// The caller holds mu_. Challenges, tickets, tokens and upload runs draw on the same counter, so
// no number is given out twice, whatever the prefix.
std::string TavrimenoFake::issue(const std::string& prefix) {
  return prefix + std::to_string(next_id_++);
}

// The caller holds mu_. With the counter at 5 this gives "at-5" and "rt-6". "expires_in" is only
// reported to the client; nothing here ends a token when that time has passed.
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
