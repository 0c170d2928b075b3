/*
 * Checks the gate through which the Pohoda interface reaches the workspace, first piece by piece
 * and then through the dispatcher. A request passes a route check that looks at its path and data;
 * the reply then goes through a filter chosen by the same path. The dispatch tests send a request
 * both directly and through "modules/pohoda/bridge" and expect the bridged answer to equal the
 * direct one after filtering. The refusal texts are written out here, so a change of wording fails
 * these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "../workspace/dispatch_fixture.hpp"

namespace tesmora::workspace {
namespace {

// These forty paths are admitted with or without data. The two routes that have argument rules of
// their own are left out and tested by name, so a new plain route belongs here and also changes
// the total checked below.
const std::vector<std::string> kAllowedRoutes = {
    "tavrimeno/account", "tavrimeno/sign-in", "tavrimeno/mfa", "tavrimeno/resend-mfa", "tavrimeno/sign-out",
    "tavrimeno/setup", "tavrimeno/state", "tavrimeno/companies", "tavrimeno/company", "tavrimeno/bind",
    "tavrimeno/notifications", "tavrimeno/share-event", "tavrimeno/phone", "tavrimeno/connectors",
    "tavrimeno/conversations", "tavrimeno/conversation/pohoda", "tavrimeno/conversation/pohoda/send",
    "tavrimeno/pohoda/choose-folder", "tavrimeno/pohoda/local/state", "tavrimeno/pohoda/local/configure",
    "tavrimeno/pohoda/local/add", "tavrimeno/pohoda/local/scan", "tavrimeno/pohoda/local/prepare",
    "tavrimeno/pohoda/watch/state", "tavrimeno/pohoda/watch/start", "tavrimeno/pohoda/watch/pause",
    "tavrimeno/pohoda/mserver/state", "tavrimeno/pohoda/mserver/check", "tavrimeno/pohoda/mserver/discover",
    "tavrimeno/login/use", "tavrimeno/login/status", "tavrimeno/login/forget", "tavrimeno/login/cancel",
    "pohoda/mobile/state", "pohoda/mobile/allow", "pohoda/mobile/invite", "pohoda/mobile/reject",
    "pohoda/mobile/remove", "pohoda/mobile/approve", "pohoda/mobile/configure",
};

// Requires the code "module_capability" as well as the message, so an error with the same text
// from another source does not match.
MATCHER_P(CapabilityRefused, message, "refused with \"" + std::string(message) + "\"") {
  // A successful result holds no error to read, so it has to be ruled out before the lines below.
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << arg.error().code << " \"" << arg.error().message << "\"";
  return arg.error().code == "module_capability" && arg.error().message == message;
}

constexpr std::string_view kOutside = "This action is outside the Pohoda interface contract.";
constexpr std::string_view kWindow = "The Pohoda Room window accepts no destination or connection arguments.";
constexpr std::string_view kOverview = "The Pohoda interface can only read its Room overview.";

TEST(PohodaModuleRoute, AdmitsExactlyTheFortyTwoRoutes) {
  // 40 listed routes + 2 with their own rules = 42. This guards the list in the test; the loops
  // below test the check itself.
  ASSERT_EQ(kAllowedRoutes.size() + 2, 42u);  // with the window and the room overview
  for (const auto& route : kAllowedRoutes) {
    SCOPED_TRACE(route);
    EXPECT_THAT(check_pohoda_module_route(route, std::nullopt), Succeeds());
    EXPECT_THAT(check_pohoda_module_route(route, nlohmann::json{{"space_id", "tavrimeno-sync"}}), Succeeds());
  }
  EXPECT_THAT(check_pohoda_module_route("pohoda/window/open", std::nullopt), Succeeds());
  EXPECT_THAT(check_pohoda_module_route("room/state?space=tavrimeno-sync", std::nullopt), Succeeds());
  // Paths are matched as exact text: a capital letter, an extra slash at either end, an added
  // query or a percent-encoded letter is enough for refusal. The bridge's own path is refused as
  // well, so a bridged request cannot contain another one.
  for (const char* path : {"tavrimeno/files/state", "room/send", "settings/get", "modules/pohoda/check",
                           "modules/pohoda/bridge", "Tavrimeno/state", "tavrimeno/state/", "/tavrimeno/state",
                           "tavrimeno/state?x=1", "room/state", "room/state?space=personal",
                           "room/state?space=tavrimeno-sync&x=1", "tavrimeno/%73tate", ""}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(check_pohoda_module_route(path, std::nullopt), CapabilityRefused(kOutside));
  }
}

TEST(PohodaModuleRoute, ArgumentRulesAndTheSizeBound) {
  struct Case {
    std::string path;
    // Optional, so missing data and an explicit JSON null are two different inputs.
    RequestData data;
    std::string_view message;  // empty: allowed
  };
  // The window accepts null or an empty object but refuses an array, a number or an object with a
  // member. The room overview is stricter: even null or {} counts as data and is refused, and it
  // passes only when no data is given at all.
  const Case cases[] = {
      {"pohoda/window/open", nlohmann::json::object(), ""},
      {"pohoda/window/open", nlohmann::json(nullptr), ""},
      {"pohoda/window/open", nlohmann::json{{"a", 1}}, kWindow},
      {"pohoda/window/open", nlohmann::json::array(), kWindow},
      {"pohoda/window/open", nlohmann::json(1), kWindow},
      {"room/state?space=tavrimeno-sync", nlohmann::json(nullptr), kOverview},
      {"room/state?space=tavrimeno-sync", nlohmann::json::object(), kOverview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + (c.data ? c.data->dump() : "none"));
    if (c.message.empty()) {
      EXPECT_THAT(check_pohoda_module_route(c.path, c.data), Succeeds());
    } else {
      EXPECT_THAT(check_pohoda_module_route(c.path, c.data), CapabilityRefused(c.message));
    }
  }
  // {"t":"…"} is 8 bytes of JSON around the text.
  const nlohmann::json at_limit = {{"t", std::string(1'500'000 - 8, 'x')}};
  // The text has 1,500,000 − 8 characters and the JSON around it adds 8, which lands exactly on
  // the limit. The assertion catches a miscount before the limit is tested.
  ASSERT_EQ(at_limit.dump().size(), 1'500'000u);
  EXPECT_THAT(check_pohoda_module_route("tavrimeno/state", at_limit), Succeeds());
  // One character more gives 1,500,001 bytes, the smallest size that is refused.
  const nlohmann::json over = {{"t", std::string(1'500'000 - 7, 'x')}};
  EXPECT_THAT(check_pohoda_module_route("tavrimeno/state", over), CapabilityRefused(kOutside));
  // Oversized data for the room overview gets the general refusal first.
  EXPECT_THAT(check_pohoda_module_route("room/state?space=tavrimeno-sync", over), CapabilityRefused(kOutside));
}

// The filter keeps what belongs to Pohoda and drops or empties the rest; other routes keep their
// reply as it is.
TEST(PohodaModuleReply, FourRoutesAreCutDown) {
  struct Case {
    const char* path;
    nlohmann::json reply;
    nlohmann::json filtered;
  };
  // For the state route, `sync` is replaced by two empty lists, which removes "secret", and events
  // stay only if their connector is exactly "pohoda", so "Pohoda" is dropped. A connection whose
  // id is the number 7 is dropped without an error. The room overview is rebuilt from three
  // fields, so "members" disappears; device d1 stays with its other space removed, while d2 and d3
  // go. A list missing from the reply comes out as null, not as an empty list.
  const Case cases[] = {
      {"tavrimeno/state",
       {{"signed_in", true},
        {"sync", {{"workflows", {1}}, {"secret", "x"}}},
        {"events", {{{"connector", "pohoda"}, {"n", 1}}, {{"connector", "money-s3"}}, {{"n", 2}},
                    {{"connector", "Pohoda"}}, {{"connector", "pohoda"}, {"n", 3}}}}},
       {{"signed_in", true},
        {"sync", {{"workflows", nlohmann::json::array()}, {"transfers", nlohmann::json::array()}}},
        {"events", {{{"connector", "pohoda"}, {"n", 1}}, {{"connector", "pohoda"}, {"n", 3}}}}}},
      {"tavrimeno/state", {{"a", 1}},
       {{"a", 1}, {"sync", {{"workflows", nlohmann::json::array()}, {"transfers", nlohmann::json::array()}}}, {"events", nullptr}}},
      {"tavrimeno/connectors", {{"pohoda", {{"installed", true}}}, {"money-s3", {{"installed", true}}}},
       {{"pohoda", {{"installed", true}}}}},
      {"tavrimeno/connectors", {{"money-s3", 1}}, {{"pohoda", nullptr}}},
      {"tavrimeno/conversations",
       {{"connections", {{{"id", "pohoda"}}, {{"id", "money-s3"}}, {{"id", 7}}}}, {"unread", 2}},
       {{"connections", {{{"id", "pohoda"}}}}, {"unread", 2}}},
      {"tavrimeno/conversations", {{"unread", 2}}, {{"connections", nullptr}, {"unread", 2}}},
      {"room/state?space=tavrimeno-sync",
       {{"rooms", {{{"id", "a"}, {"space_id", "tavrimeno-sync"}}, {{"id", "b"}, {"space_id", "personal"}}}},
        {"current", {{"id", "b"}}},
        {"devices",
         {{{"id", "d1"}, {"spaces", {"personal", "tavrimeno-sync"}}},
          {{"id", "d2"}, {"spaces", {"personal"}}},
          {{"id", "d3"}}}},
        {"members", 3}},
       {{"rooms", {{{"id", "a"}, {"space_id", "tavrimeno-sync"}}}},
        {"current", nullptr},
        {"devices", {{{"id", "d1"}, {"spaces", {"tavrimeno-sync"}}}}}}},
      {"room/state?space=tavrimeno-sync", {{"x", 1}}, {{"rooms", nullptr}, {"current", nullptr}, {"devices", nullptr}}},
      // Not objects: filtered as an empty object, so nothing unfiltered passes.
      {"tavrimeno/connectors", nlohmann::json::array({1}), {{"pohoda", nullptr}}},
      {"room/state?space=tavrimeno-sync", "text", {{"rooms", nullptr}, {"current", nullptr}, {"devices", nullptr}}},
      {"tavrimeno/account", nlohmann::json::array({1}), nlohmann::json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.reply.dump());
    // Compares the whole JSON value, so a field that slips through the filter fails the row even
    // if the wanted ones are right.
    EXPECT_EQ(filter_pohoda_module_reply(c.path, c.reply), c.filtered);
  }
}

class PohodaBridgeDispatch : public testing::DispatchTest {};

TEST_F(PohodaBridgeDispatch, TheBridgeChecksThenRunsAndFiltersTheInnerRequest) {
  // A forbidden path, a missing path and a path that is not a string all get the same refusal, so
  // a malformed request is not told apart from a forbidden one.
  for (const nlohmann::json& data : {nlohmann::json{{"path", "settings/get"}}, nlohmann::json{{"path", "modules/pohoda/bridge"}},
                                     nlohmann::json{{"path", "modules/pohoda/check"}}, nlohmann::json::object(), nlohmann::json{{"path", 7}}}) {
    SCOPED_TRACE(data.dump());
    EXPECT_THAT(dispatch("modules/pohoda/bridge", data), CapabilityRefused(kOutside));
  }
  // The window's own message shows that the inner data reaches the argument rules and not just the
  // inner path.
  EXPECT_THAT(dispatch("modules/pohoda/bridge", nlohmann::json{{"path", "pohoda/window/open"}, {"data", {{"a", 1}}}}),
              CapabilityRefused(kWindow));
  // An admitted request is answered as if sent directly: its error
  // unchanged, its reply filtered.
  for (const char* path : {"room/state?space=tavrimeno-sync", "pohoda/mobile/state"}) {
    SCOPED_TRACE(path);
    const auto direct = dispatch(path, std::nullopt);
    // The null data here has to be treated as no data: passed on as JSON null, it would make the
    // room overview refuse the request.
    const auto bridged = dispatch("modules/pohoda/bridge", nlohmann::json{{"path", path}, {"data", nullptr}});
    // The direct request may succeed or fail in this setup; what matters is that the bridged one
    // ends the same way, and both outcomes are compared below.
    ASSERT_EQ(bridged.has_value(), direct.has_value());
    if (direct) {
      EXPECT_EQ(*bridged, filter_pohoda_module_reply(path, *direct));
    } else {
      EXPECT_EQ(bridged.error(), direct.error());
    }
  }
}

TEST_F(PohodaBridgeDispatch, ModuleActionsReachTheWorkspaceModules) {
  auto pohoda = dispatch("modules/pohoda/state", std::nullopt);
  ASSERT_THAT(pohoda, Succeeds());
  EXPECT_EQ((*pohoda)["module"], "pohoda");
  auto tavrimeno = dispatch("modules/tavrimeno/state", std::nullopt);
  ASSERT_THAT(tavrimeno, Succeeds());
  EXPECT_EQ((*tavrimeno)["host_api"], 4);
  // Action names are case-sensitive, so "Boot" is unknown and gets the general message for module
  // actions.
  auto unknown = dispatch("modules/tavrimeno/Boot", std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "Choose an available interface update action.");
}

}  // namespace
}  // namespace tesmora::workspace
