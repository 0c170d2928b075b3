// Reads of the three extension services through "assistant/read", with
// connections saved the way the page saves them ("assistant/connection").
// Every successful reply is checked for the shape all reads share: the
// content is the data written indented, the selection has its three keys,
// and the public view of the connection carries no secret.
#pragma once

#include <string>
#include <vector>

#include "extensions/connect_fixture.hpp"
#include "fakes/loopback_server.hpp"
#include "workspace/assistant/credential_edits.hpp"
#include "workspace/assistant/credentials.hpp"

namespace tesmora::testing {

class ServiceReads : public ConnectedServices {
 protected:
  static constexpr const char* kSupersetToken = "ss-api-token-4f1c";
  static constexpr const char* kUmamiToken = "um-api-token-7c1d";

  explicit ServiceReads(std::chrono::milliseconds service_request_timeout =
                            workspace::assistant::AssistantSettings{}.service_request_timeout)
      : ConnectedServices(service_request_timeout) {
    secrets.push_back(kSupersetToken);
    secrets.push_back(kUmamiToken);
  }

  void connect_plane(const std::string& space = "personal") {
    ASSERT_THAT(connect({{"connection", "plane"},
                         {"base_url", plane.origin()},
                         {"token", "plane_api_5e0b"},
                         {"workspace", "acme"}},
                        space),
                Succeeds());
    plane.server().clear_log();
  }
  void connect_umami(bool password = false, const std::string& space = "personal") {
    umami.configure({.api_token = kUmamiToken});
    nlohmann::json data = {{"connection", "umami"}, {"base_url", umami.origin()}};
    if (password) {
      data.update({{"auth", "password"}, {"username", "ana"}, {"password", "pa\"ss word\\1"}});
    } else {
      data.update({{"auth", "token"}, {"token", kUmamiToken}});
    }
    ASSERT_THAT(connect(data, space), Succeeds());
    umami.server().clear_log();
  }
  void connect_superset(bool password = false) {
    nlohmann::json data = {{"connection", "superset"}, {"base_url", superset.origin()}};
    if (password) {
      data.update({{"auth", "password"}, {"username", "analyst"}, {"password", "p4ss word&=+"}});
    } else {
      data.update({{"auth", "token"}, {"token", kSupersetToken}});
    }
    ASSERT_THAT(connect(data), Succeeds());
    superset.server().clear_log();
  }

  // Puts `text` in the vault under `key`, as it is.
  void save_raw(const std::string& key, const std::string& text) {
    ASSERT_THAT(workspace::assistant::edit_credentials(ws.assistant(),
                                                       [&](workspace::assistant::AssistantCredentials& next) -> Result<void> {
                                                         next.connections.insert_or_assign(key, SecretString(text));
                                                         return {};
                                                       }),
                Succeeds());
  }

  // "assistant/read" in `space`; a successful reply is checked as said above.
  Result<nlohmann::json> read_in(nlohmann::json data, std::string_view space = "personal") {
    auto reply = read(std::move(data), space);
    if (reply) expect_common_shape(*reply);
    return reply;
  }

  // The data object of a read that must succeed ({} after a failure).
  nlohmann::json read_data(nlohmann::json data) {
    auto reply = read_in(std::move(data));
    EXPECT_THAT(reply, Succeeds());
    return reply ? (*reply)["data"] : nlohmann::json::object();
  }

  static void expect_common_shape(const nlohmann::json& reply) {
    const auto& data = reply.at("data");
    EXPECT_EQ(reply.at("content"), data.dump(2));
    EXPECT_EQ(nlohmann::json::parse(reply.at("content").get<std::string>()), data);
    EXPECT_EQ(reply.at("connection"), data.at("service"));
    EXPECT_EQ(data.at("selection").size(), 3u) << data.at("selection");
    for (const char* key : {"chart_id", "project_id", "website_id"}) EXPECT_TRUE(data.at("selection").contains(key));
    const auto& config = reply.at("config");
    EXPECT_FALSE(config.contains("token"));
    EXPECT_FALSE(config.contains("password"));
    EXPECT_EQ(config.size(), 5u) << config;
    EXPECT_EQ(config.at("base_url"), data.at("source"));
  }

  LoopbackServer bystander;
};

}  // namespace tesmora::testing
