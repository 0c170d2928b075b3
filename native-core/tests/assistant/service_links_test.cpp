/*
 * Checks which address "assistant/open-service" answers for a service in a space. The tests save
 * connection texts under "space:service" keys, request the link through the dispatcher and compare
 * the whole reply. They cover the default address, the saved address that replaces it, Superset
 * chart links built from the saved address, and the refusals. The last test reopens the workspace
 * without its credential store to tell services that need the vault from those that do not.
 */
#include "workspace/assistant/service_links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/requests_fixture.hpp"
#include "workspace/assistant/space_services.hpp"

namespace tesmora::workspace::assistant {
namespace {

class ServiceLinks : public tesmora::testing::AssistantRequests {
 protected:
  // store() replaces the whole record, so the new text is added to a clone of the current one and
  // other connections survive. Saving under an existing key replaces its text.
  void save(std::string key, std::string text) {
    AssistantCredentials next = cached();
    next.connections.insert_or_assign(std::move(key), SecretString(text));
    store(std::move(next));
  }
  // The default space differs from the one call() uses, so tests about the personal space have to
  // name it.
  Result<nlohmann::json> open_link(nlohmann::json data, std::string_view space = "tavrimeno") {
    return call("assistant/open-service", std::move(data), space);
  }
};

TEST_F(ServiceLinks, SavedAddressesReplaceTheListsAddress) {
  EXPECT_EQ(open_link({{"connection", "plane"}}), Result<nlohmann::json>(nlohmann::json{{"url", extensions::kPlaneDefaultOrigin}}));
  save("tavrimeno:plane", saved_connection("https://plane.example.org/"));
  save("tavrimeno:fastmail", "fastmail-token-12345");
  EXPECT_EQ(open_link({{"connection", "plane"}}), Result<nlohmann::json>(nlohmann::json{{"url", "https://plane.example.org/"}}));
  // The text was saved for the other space, so this one still gets the default.
  EXPECT_EQ(open_link({{"connection", "plane"}}, "personal"),
            Result<nlohmann::json>(nlohmann::json{{"url", extensions::kPlaneDefaultOrigin}}));
  // The saved text here is a bare token without an address, and the answer is the fixed web
  // address.
  EXPECT_EQ(open_link({{"connection", "fastmail"}}), Result<nlohmann::json>(nlohmann::json{{"url", kFastmailWebUrl}}));
  // A saved text whose summary has no text base_url keeps the list's address.
  save("tavrimeno:umami", R"({"base_url":7})");
  EXPECT_EQ(open_link({{"connection", "umami"}}), Result<nlohmann::json>(nlohmann::json{{"url", extensions::kUmamiDefaultOrigin}}));
}

TEST_F(ServiceLinks, SupersetChartLinks) {
  save("tavrimeno:superset", saved_connection("https://bi.example.org/"));
  // The saved address as the user connected it, with a path.
  save("personal:superset", R"({"base_url":"https://bi.example.org/tools/superset/?x=1#top"})");
  // The saved path /tools/superset/ and the query x=1 give way to /explore/ and slice_id=42, while
  // the fragment #top stays.
  EXPECT_EQ(open_link({{"connection", "superset"}, {"chart_id", 42}}, "personal"),
            Result<nlohmann::json>(nlohmann::json{{"url", "https://bi.example.org/explore/?slice_id=42#top"}}));
  EXPECT_EQ(open_link({{"connection", "superset"}, {"chart_id", 42}}),
            Result<nlohmann::json>(nlohmann::json{{"url", "https://bi.example.org/explore/?slice_id=42"}}));
  // A chart_id that is not a positive integer does not fail the request: the saved address is
  // opened without a chart. 42.0 counts among these because its JSON type is floating point.
  for (const nlohmann::json& chart : {nlohmann::json(0), nlohmann::json(-1), nlohmann::json(4.5), nlohmann::json(42.0), nlohmann::json("42"), nlohmann::json(nullptr)}) {
    SCOPED_TRACE(chart.dump());
    EXPECT_EQ(open_link({{"connection", "superset"}, {"chart_id", chart}}),
              Result<nlohmann::json>(nlohmann::json{{"url", "https://bi.example.org/"}}));
  }
  // The parser also reads 4.2e1 as floating point, so it opens no chart although its value is 42.
  const nlohmann::json parsed = nlohmann::json::parse(R"({"connection":"superset","chart_id":4.2e1})");
  EXPECT_EQ(open_link(parsed), Result<nlohmann::json>(nlohmann::json{{"url", "https://bi.example.org/"}}));

  // An address that is no absolute URL: refused only when a chart is asked for.
  save("tavrimeno:superset", R"({"base_url":"bi.example.org"})");
  EXPECT_EQ(open_link({{"connection", "superset"}}), Result<nlohmann::json>(nlohmann::json{{"url", "bi.example.org"}}));
  auto refused = open_link({{"connection", "superset"}, {"chart_id", 42}});
  ASSERT_THAT(refused, FailsWith("invalid_url"));
  EXPECT_EQ(refused.error().message, "Reconnect Superset before opening a chart.");
}

TEST_F(ServiceLinks, ServicesNotOfferedAndAnUnreadableVault) {
  // With a saved text in place, the refusal below can only come from the space not offering the
  // service.
  save("personal:fastmail", "fastmail-token-12345");
  // "Plane" shows that names are compared with case; the last two rows have no name and an empty
  // one.
  for (const nlohmann::json& data : {nlohmann::json{{"connection", "fastmail"}}, nlohmann::json{{"connection", "Plane"}}, nlohmann::json::object(),
                                     nlohmann::json{{"connection", ""}}}) {
    SCOPED_TRACE(data.dump());
    auto refused = open_link(data, "personal");
    ASSERT_THAT(refused, FailsWith("invalid_connection"));
    EXPECT_EQ(refused.error().message, "Choose a service in this space.");
  }
  // The old workspace is dropped first, so credentials it had cached cannot answer for the vault.
  ws.reset();
  credential_store->set_available(false);
  ws = open();
  for (const char* service : {"fastmail", "twenty", "google-ads", "notifications"}) {
    SCOPED_TRACE(service);
    EXPECT_THAT(open_link({{"connection", service}}), Succeeds());
  }
  // Nothing was saved for these two in this space, yet the failure to read is reported instead of
  // falling back to the default address.
  EXPECT_THAT(open_link({{"connection", "plane"}}), FailsWith("assistant_vault"));
  EXPECT_THAT(open_link({{"connection", "superset"}, {"chart_id", 1}}), FailsWith("assistant_vault"));
}

}  // namespace
}  // namespace tesmora::workspace::assistant
