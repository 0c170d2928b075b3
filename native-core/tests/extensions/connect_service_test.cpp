/*
 * Connects services through the page's own dispatch and checks three things: which requests reach
 * the loopback fakes, what the reply says, and what is saved under "space:service". Plane, Umami
 * and Superset are verified over the network before their JSON record is saved, while the Fastmail
 * and Twenty connectors save a bare token without a request. Refused input and failed verification
 * must leave earlier saved values as they were. The last test uses a second thread to show that
 * saving one connection does not wait for another service's answer.
 */
#include <thread>

#include <nlohmann/json.hpp>

#include "extensions/connect_fixture.hpp"
#include "workspace/assistant/extensions/connection.hpp"

namespace tesmora::testing {
namespace {

// Gives the Umami fake an API token besides its user name and password, so both ways of signing in
// can be tested.
class ConnectService : public ConnectedServices {
 protected:
  static constexpr const char* kUmamiToken = "um-api-token-7c1d";

  // The token also goes into `secrets`, which makes the fixture look for it in each reply and in
  // the files on disk. A test that brings a new credential has to add it in the same way.
  ConnectService() {
    UmamiFake::Scenario scenario;
    scenario.api_token = kUmamiToken;
    umami.configure(scenario);
    secrets.push_back(kUmamiToken);
  }
  // There is no `auth` member here: Plane connections are saved as "token" whether or not the page
  // sends one.
  nlohmann::json plane_data(const std::string& token = "plane_api_5e0b") const {
    return {{"connection", "plane"}, {"base_url", plane.origin()}, {"token", token}, {"workspace", "acme"}};
  }
};

// Follows a connection from the requests sent, through the record on disk, to the summary the page
// gets back.
TEST_F(ConnectService, EachServiceSendsItsRequestsInOrderAndSavesSevenSortedMembers) {
  struct Case {
    const char* why;
    nlohmann::json data;
    LoopbackServer* server;
    std::vector<std::string> requests;
    std::string credential_header;  // "name: value" of the last request
  };
  // Default scenarios supply the user names and passwords the fakes expect. The fixture changed
  // only the API token of the Umami one, so its sign-in still matches.
  const UmamiFake::Scenario um;
  const SupersetFake::Scenario ss;
  // A password sign-in takes two requests, and the second must carry the session token handed out
  // by the first. An API token needs only the verifying request.
  const Case cases[] = {
      {"plane token",
       plane_data(),
       &plane.server(),
       {"GET /api/v1/users/me/", "GET /api/v1/workspaces/acme/projects/?per_page=1"},
       "x-api-key: plane_api_5e0b"},
      {"umami password",
       {{"connection", "umami"}, {"base_url", umami.origin()}, {"auth", "password"}, {"username", um.username},
        {"password", um.password}},
       &umami.server(),
       {"POST /api/auth/login", "POST /api/auth/verify"},
       "authorization: Bearer um-session-1"},
      {"umami token",
       {{"connection", "umami"}, {"base_url", umami.origin()}, {"auth", "token"}, {"token", kUmamiToken}},
       &umami.server(),
       {"POST /api/auth/verify"},
       std::string("authorization: Bearer ") + kUmamiToken},
      {"superset password",
       {{"connection", "superset"}, {"base_url", superset.origin()}, {"auth", "password"},
        {"username", ss.username}, {"password", ss.password}},
       &superset.server(),
       {"POST /api/v1/security/login", "GET /api/v1/dashboard/?q=%28page%3A0%2Cpage_size%3A1%29"},
       "authorization: Bearer ss-access-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The two Umami cases share one server, so without this the second would also see the requests
    // of the first.
    c.server->clear_log();
    const std::string service = c.data["connection"];
    auto reply = connect(c.data);
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ(request_targets(*c.server), c.requests);
    const auto logged = c.server->requests();
    // Splits the expected header at ": ". For "authorization: Bearer um-session-1" the colon is at
    // index 13 and the value starts at 15.
    const auto colon = c.credential_header.find(": ");
    EXPECT_EQ(logged.back().header(c.credential_header.substr(0, colon)), c.credential_header.substr(colon + 2));
    EXPECT_EQ(logged.back().body, "");

    // Read through a reopened workspace, so the record must really have reached the disk and be
    // readable from there.
    const auto text = saved_on_disk("personal:" + service);
    ASSERT_TRUE(text);
    const nlohmann::json stored = nlohmann::json::parse(*text);
    std::vector<std::string> keys;
    // The parsed object yields its keys in sorted order whatever the text looked like, so this
    // proves the names only. The comparison of the text with its own dump() proves the order.
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"auth", "base_url", "password", "token", "username", "verified_at",
                                              "workspace"}));
    EXPECT_EQ(*text, stored.dump());  // compact, in ascending order
    // The saved address has a trailing slash that the page did not send.
    EXPECT_EQ(stored["base_url"], c.server->origin() + "/");
    // The condition also keeps `auth` from being looked up in the Plane case, which lacks it; the
    // const operator[] requires the key to exist.
    EXPECT_EQ(stored["auth"], service == "plane" ? "token" : c.data["auth"]);
    EXPECT_EQ(stored["workspace"], service == "plane" ? "acme" : "");
    // The summary leaves out the token and password members altogether, instead of returning them
    // blank.
    const nlohmann::json expected_summary = {{"auth", stored["auth"]},
                                             {"base_url", stored["base_url"]},
                                             {"username", stored["username"]},
                                             {"verified_at", stored["verified_at"]},
                                             {"workspace", stored["workspace"]}};
    EXPECT_EQ(*reply, (nlohmann::json{{"config", expected_summary}, {"configured", true}}));
  }
  // Superset comes last in the table, so its log still holds just its own two requests.
  EXPECT_EQ(request_targets(superset.server()).size(), 2u);  // nothing else reached a service
  expect_no_secret_on_disk();
}

// Covers the connectors, whose token is taken as it is, and then a second connection that replaces
// the first record.
TEST_F(ConnectService, AConnectorTokenIsSavedWithoutARequestAndReconnectingRenewsEverything) {
  // Spaces and the newline around a pasted token are trimmed before saving. The reply has no
  // `config`, unlike that of a verified service.
  ASSERT_EQ(connect({{"connection", "fastmail"}, {"token", std::string("  ") + kMailToken + "\n"}}, "tavrimeno"),
            Result<nlohmann::json>(nlohmann::json{{"configured", true}}));
  EXPECT_EQ(saved_on_disk("tavrimeno:fastmail"), kMailToken);
  EXPECT_TRUE(mcp.server().requests().empty());

  ASSERT_THAT(connect(plane_data()), Succeeds());
  // Taken before reconnecting, because the next connect overwrites this record.
  const nlohmann::json first = nlohmann::json::parse(*saved("personal:plane"));
  // From here on the fake expects the new key. The key joins `secrets` before it is used, so the
  // reply to that connect is checked for it too.
  PlaneFake::Scenario next;
  next.api_key = "plane_api_second_key";
  secrets.push_back(next.api_key);
  plane.configure(next);
  ASSERT_THAT(connect(plane_data(next.api_key)), Succeeds());
  const nlohmann::json second = nlohmann::json::parse(*saved_on_disk("personal:plane"));
  EXPECT_EQ(second["token"], next.api_key);
  // The fixture's clock moves on one second per reading, so a renewed record must carry a later
  // time; a record that kept the old one would compare equal.
  EXPECT_GT(second["verified_at"].get<std::string>(), first["verified_at"].get<std::string>());
  EXPECT_EQ(saved("other:plane"), std::nullopt);
  EXPECT_FALSE(saved("tavrimeno:plane"));  // a space's connection is its own
  expect_no_secret_on_disk();
}

// Rows with an empty code must be saved; the others must fail with the given code. A null message
// means that only the code is checked.
TEST_F(ConnectService, InputRules) {
  struct Case {
    const char* why;
    nlohmann::json data;
    std::string space;
    const char* code;  // "" when saved
    const char* message;
  };
  // These lengths lie on either side of the token limits: 12 to 8,192 bytes are accepted, 11 and
  // 8,193 are not.
  const std::string t11(11, 'a'), t12(12, 'b'), t8192(8'192, 'c'), t8193(8'193, 'd');
  // The row with a bad origin and a bad token fixes the order of checks: the origin is reported.
  // Whitespace inside a token is refused, although whitespace around it is trimmed.
  const Case cases[] = {
      {"empty data", nlohmann::json::object(), "tavrimeno", "invalid_connection", "Choose an available Tavrimeno connection."},
      {"unknown id", {{"connection", "gmail"}}, "tavrimeno", "invalid_connection", nullptr},
      {"mail outside its space", {{"connection", "fastmail"}, {"token", t12}}, "personal", "invalid_connection",
       nullptr},
      {"crm outside its space", {{"connection", "twenty"}, {"token", t12}}, "personal", "invalid_connection", nullptr},
      {"11 bytes", {{"connection", "fastmail"}, {"token", t11}}, "tavrimeno", "invalid_token",
       "Enter this service's API token."},
      {"12 bytes", {{"connection", "twenty"}, {"token", t12}}, "tavrimeno", "", nullptr},
      {"8,192 bytes", {{"connection", "fastmail"}, {"token", t8192}}, "tavrimeno", "", nullptr},
      {"8,193 bytes", {{"connection", "fastmail"}, {"token", t8193}}, "tavrimeno", "invalid_token", nullptr},
      {"inner tab", {{"connection", "fastmail"}, {"token", "abcdef\tghijklm"}}, "tavrimeno", "invalid_token", nullptr},
      {"inner space", {{"connection", "twenty"}, {"token", "abcdef ghijklm"}}, "tavrimeno", "invalid_token", nullptr},
      {"not text", {{"connection", "twenty"}, {"token", 123456789012345}}, "tavrimeno", "invalid_token", nullptr},
      {"bad origin and bad token", {{"connection", "plane"}, {"base_url", "http://plane.example"}, {"token", "x"}},
       "personal", "invalid_origin", "Enter this service's HTTPS origin, without a path, query, or embedded credentials."},
      {"origin with a path", {{"connection", "superset"}, {"base_url", superset.origin() + "/x"}, {"auth", "token"}},
       "personal", "invalid_origin", nullptr},
      {"unknown method", {{"connection", "umami"}, {"base_url", umami.origin()}, {"auth", "oauth"}}, "personal",
       "invalid_auth", "Choose an API token or service sign-in."},
      {"user name of spaces",
       {{"connection", "umami"}, {"base_url", umami.origin()}, {"auth", "password"}, {"username", "   "},
        {"password", "x"}},
       "personal", "invalid_auth", "Enter your service username and password."},
      {"257-byte user name",
       {{"connection", "umami"}, {"base_url", umami.origin()}, {"auth", "password"},
        {"username", std::string(257, 'u')}, {"password", "x"}},
       "personal", "invalid_auth", nullptr},
      {"4,097-byte password",
       {{"connection", "superset"}, {"base_url", superset.origin()}, {"auth", "password"}, {"username", "u"},
        {"password", std::string(4'097, 'p')}},
       "personal", "invalid_auth", nullptr},
      {"empty password",
       {{"connection", "superset"}, {"base_url", superset.origin()}, {"auth", "password"}, {"username", "u"}},
       "personal", "invalid_auth", nullptr},
      {"plane token of 11 bytes", plane_data(t11), "personal", "invalid_token", nullptr},
      {"bad workspace slug",
       {{"connection", "plane"}, {"base_url", plane.origin()}, {"token", "plane_api_5e0b"}, {"workspace", "a b"}},
       "personal", "invalid_selection", "Choose a valid workspace slug."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = connect(c.data, c.space);
    if (*c.code == '\0') {
      // Only connector rows are accepted in this table, so the reply is exactly this object, with
      // no `config`.
      EXPECT_EQ(reply, Result<nlohmann::json>(nlohmann::json{{"configured", true}}));
      continue;
    }
    ASSERT_THAT(reply, FailsWith(c.code));
    if (c.message) {
      EXPECT_EQ(reply.error().message, c.message);
    }
  }
  // The saved values come from the accepted rows. The 8,193-byte token was tried after the
  // 8,192-byte one and must not have replaced it.
  EXPECT_EQ(saved("tavrimeno:twenty"), t12);
  EXPECT_EQ(saved("tavrimeno:fastmail"), t8192);
  EXPECT_FALSE(saved("personal:fastmail"));
  // The rows for these three services all fail on their input, so not one request may have gone
  // out.
  for (auto* server : {&plane.server(), &umami.server(), &superset.server()}) EXPECT_TRUE(server->requests().empty());
}

TEST_F(ConnectService, SignInBoundsAndWhatIsSavedOfThem) {
  // The accepted bounds reach the service; the password keeps its spaces.
  UmamiFake::Scenario bounds;
  // The longest values accepted: 256 bytes of user name and 2 + 4,094 = 4,096 bytes of password.
  // One byte more of either is refused in InputRules.
  bounds.username = std::string(256, 'u');
  bounds.password = "  " + std::string(4'094, 'p');
  umami.configure(bounds);
  // Address and user name are sent with a space on each side, which must be gone before the
  // service sees them. Trimming the password as well would make the sign-in fail.
  ASSERT_THAT(connect({{"connection", "umami"}, {"base_url", " " + umami.origin() + " "}, {"auth", "password"},
                       {"username", " " + bounds.username + " "}, {"password", bounds.password}}),
              Succeeds());
  const nlohmann::json stored = nlohmann::json::parse(*saved_on_disk("personal:umami"));
  EXPECT_EQ(stored["username"], bounds.username);
  EXPECT_EQ(stored["password"], bounds.password);
  // A member that the chosen method does not use is saved as empty text, not left out.
  EXPECT_EQ(stored["token"], "");

  // Plane has only tokens: "password" is saved as a token connection.
  nlohmann::json data = plane_data();
  data["auth"] = "password";
  data["username"] = "ignored";
  auto reply = connect(data);
  ASSERT_THAT(reply, Succeeds());
  EXPECT_EQ((*reply)["config"]["auth"], "token");
  // The user name plays no part in a token connection, yet it is still saved as sent.
  EXPECT_EQ(nlohmann::json::parse(*saved("personal:plane"))["username"], "ignored");
}

// Makes verification fail at its second request, then at the credential itself, and compares the
// saved record each time.
TEST_F(ConnectService, AFailedVerificationKeepsTheEarlierValue) {
  ASSERT_THAT(connect(plane_data()), Succeeds());
  const auto before = saved("personal:plane");
  // Only the projects request is switched to 404. The user request before it still succeeds, so
  // the failure comes halfway through the verification.
  plane.switches().set("/api/v1/workspaces/acme/projects/", {.status = 404});
  EXPECT_THAT(connect(plane_data()), FailsWith("service_not_found"));
  EXPECT_EQ(request_targets(plane.server()).back(), "GET /api/v1/workspaces/acme/projects/?per_page=1");
  // Checked in memory and on disk, because a change to either one alone would go unnoticed by the
  // other check.
  EXPECT_EQ(saved("personal:plane"), before);
  EXPECT_EQ(saved_on_disk("personal:plane"), before);

  // Without this the 404 would remain in force. The wrong key is long enough to pass the input
  // rules, so it is the service that rejects it.
  plane.switches().clear();
  EXPECT_THAT(connect(plane_data("plane_api_wrong0")), FailsWith("service_auth"));
  EXPECT_THAT(connect({{"connection", "superset"}, {"base_url", superset.origin()}, {"auth", "password"},
                       {"username", "analyst"}, {"password", "wrong password"}}),
              FailsWith("service_auth"));
  // Superset was never connected before, so a failed sign-in must not leave a record behind.
  EXPECT_FALSE(saved("personal:superset"));
  EXPECT_EQ(saved_on_disk("personal:plane"), before);
}

// One thread stays in Plane's verification while the main thread saves a mail token in the same
// workspace.
TEST_F(ConnectService, TheCredentialsLockIsFreeWhileAServiceIsAsked) {
  // Held in an optional so the test can destroy this server at a chosen moment, while the request
  // is still open.
  std::optional<PlaneFake> slow;
  slow.emplace();
  slow->switches().set("/api/v1/users/me/", {.stall = true});
  // Written by the thread and read only after join(), so it needs no lock of its own.
  Result<nlohmann::json> held_reply;
  std::thread connecting([&] {
    held_reply = connect({{"connection", "plane"}, {"base_url", slow->origin()}, {"token", "plane_api_5e0b"},
                          {"workspace", "acme"}});
  });
  while (slow->server().requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above waited until Plane had the request, so the other connect is already past its
  // input checks and waiting for the answer. A lock held during that wait would block this call.
  EXPECT_EQ(connect({{"connection", "fastmail"}, {"token", kMailToken}}, "tavrimeno"),
            Result<nlohmann::json>(nlohmann::json{{"configured", true}}));
  EXPECT_EQ(saved_on_disk("tavrimeno:fastmail"), kMailToken);
  slow.reset();  // the stalled request breaks off
  // Must come after the reset: joining first would wait for the stalled request to end in some
  // other way.
  connecting.join();
  EXPECT_FALSE(held_reply.has_value());  // the service never answered
  EXPECT_FALSE(saved("personal:plane"));
}

}  // namespace
}  // namespace tesmora::testing
