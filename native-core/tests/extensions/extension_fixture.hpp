// The fakes of the three extension services, a bystander server that only
// logs what reaches it, and a workspace whose assistant client trusts them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/plane_fake.hpp"
#include "fakes/superset_fake.hpp"
#include "fakes/umami_fake.hpp"
#include "workspace/assistant/extensions/service_request.hpp"

namespace tesmora::testing {

class ExtensionServicesTest : public ::testing::Test {
 protected:
  ExtensionServicesTest() : ws(settings()) {}

  workspace::assistant::AssistantSettings settings() const {
    workspace::assistant::AssistantSettings settings;
    settings.extra_ca_file = plane.ca_file();
    return settings;
  }
  // The assistant's client with its limit on each service request.
  workspace::assistant::extensions::ServiceClient client() const {
    return {ws.assistant().http(), ws.assistant().settings().service_request_timeout};
  }

  // A parsed saved connection of `origin`.
  static nlohmann::json token_connection(const std::string& origin, const std::string& token) {
    return {{"auth", "token"}, {"base_url", origin + "/"}, {"token", token}};
  }
  static nlohmann::json password_connection(const std::string& origin, const std::string& username,
                                            const std::string& password) {
    return {{"auth", "password"}, {"base_url", origin + "/"}, {"password", password}, {"username", username}};
  }

  // The servers outlive the workspace and its client's open connections.
  PlaneFake plane;
  UmamiFake umami;
  SupersetFake superset;
  LoopbackServer bystander;
  AssistantWorkspace ws;
};

}  // namespace tesmora::testing
