// A workspace reached the way the page reaches it (workspace_dispatch),
// whose assistant talks to loopback fakes of the three extension services,
// the mail MCP endpoint and the CRM. Its clock ticks one second per reading
// from a fixed start. The fakes outlive the workspace.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/assistant_fixture.hpp"
#include "fakes/crm_fake.hpp"
#include "fakes/mcp_fake.hpp"
#include "fakes/plane_fake.hpp"
#include "fakes/superset_fake.hpp"
#include "fakes/umami_fake.hpp"
#include "support/matchers.hpp"
#include "workspace/dispatcher.hpp"

namespace tesmora::testing {

class ConnectedServices : public ::testing::Test {
 protected:
  static constexpr const char* kMailToken = "fm-mail-token-0001";
  static constexpr const char* kCrmToken = "crm-token-000001";

  // `service_request_timeout`: the assistant's limit on each extension
  // service request; a test that waits for it sets it small.
  explicit ConnectedServices(std::chrono::milliseconds service_request_timeout =
                                 workspace::assistant::AssistantSettings{}.service_request_timeout)
      : service_request_timeout_(service_request_timeout), ws(settings()) {}

  workspace::assistant::AssistantSettings settings() {
    workspace::assistant::AssistantSettings settings;
    settings.extra_ca_file = plane.ca_file();
    settings.mail_mcp_url = mcp.endpoint();
    settings.crm_base_url = crm.origin();
    settings.service_request_timeout = service_request_timeout_;
    settings.clock = [this] { return std::chrono::system_clock::time_point{} + std::chrono::seconds(1'767'225'600 + ticks++); };
    return settings;
  }

  // The request as the page sends it, with the space in the data. Every
  // reply and error is checked for the secrets of `secrets_`.
  Result<nlohmann::json> call(std::string_view path, nlohmann::json data, std::string_view space = "personal") {
    if (data.is_object()) data["space_id"] = space;
    auto reply = workspace::workspace_dispatch(ws.workspace, std::string(path), data);
    const std::string text = reply ? reply->dump() : reply.error().code + " " + reply.error().message;
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    return reply;
  }
  Result<nlohmann::json> connect(nlohmann::json data, std::string_view space = "personal") {
    return call("assistant/connection", std::move(data), space);
  }
  Result<nlohmann::json> read(nlohmann::json data, std::string_view space = "tavrimeno") {
    return call("assistant/read", std::move(data), space);
  }

  // The saved text under `key`: in memory, or as a fresh workspace on the
  // same folder reads it from disk.
  std::optional<std::string> saved(const std::string& key) {
    auto held = workspace::assistant::read_assistant_credentials(ws.assistant()).value();
    const auto& c = held.credentials().connections;
    auto found = c.find(key);
    return found == c.end() ? std::nullopt : std::optional(std::string(found->second.view()));
  }
  std::optional<std::string> saved_on_disk(const std::string& key) {
    auto other = ws.reopen(settings());
    auto held = workspace::assistant::read_assistant_credentials(*other->assistant()).value();
    const auto& c = held.credentials().connections;
    auto found = c.find(key);
    return found == c.end() ? std::nullopt : std::optional(std::string(found->second.view()));
  }

  // No file under the workspace folder holds a secret in clear.
  void expect_no_secret_on_disk() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.dir.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const auto& secret : secrets) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
  }

  std::atomic<long> ticks{0};
  const std::chrono::milliseconds service_request_timeout_;
  std::vector<std::string> secrets = {kMailToken, kCrmToken, "plane_api_5e0b", "pa\"ss word", "p4ss word", "um-session-",
                                      "ss-access-"};
  PlaneFake plane;
  UmamiFake umami;
  SupersetFake superset;
  McpFake mcp;
  CrmFake crm{kCrmToken};
  AssistantWorkspace ws;
};

// "METHOD target" of every request `server` received, in order.
inline std::vector<std::string> request_targets(const LoopbackServer& server) {
  std::vector<std::string> lines;
  for (const auto& r : server.requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

}  // namespace tesmora::testing
