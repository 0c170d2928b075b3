/*
 * Answers a GET for a CRM resource with two rows made from the resource's name, after checking the
 * Bearer token.
 */
#include "fakes/crm_fake.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::testing {

CrmFake::CrmFake(std::string token) : token_(std::move(token)) {
  server_.route_pattern("GET", "/rest/[a-z]+", switches_.wrap([this](const auto& q, auto& r) {
    if (bearer_token(q) != token_) {
      r.status = 401;
      return;
    }
    // For /rest/people this is "people", giving the ids people-1 and people-2.
    const std::string resource = q.path.substr(std::string("/rest/").size());
    const nlohmann::json rows = {{{"id", resource + "-1"}, {"name", "First"}},
                                 {{"id", resource + "-2"}, {"name", "Second"}}};
    r.set_content(nlohmann::json{{"data", {{resource, rows}}}}.dump(), "application/json");
  }));
}

}  // namespace tesmora::testing
