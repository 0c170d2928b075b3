/*
 * Checks how the list of extension services for a space is built, searched and marked with saved
 * connections, and how task states are given readable names. The list is a plain JSON array:
 * space_extension_services builds it, find_space_extension answers with a position in it, and
 * annotate_space_extensions returns it with configured flags, addresses and summaries. Each test
 * builds its own input, so the order in which they run does not matter.
 */
#include "workspace/assistant/space_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::ElementsAre;

// Keeps the list order, so ElementsAre checks the order as well as the members. The entries are
// const, and nlohmann's const operator[] does not insert a missing key, so each entry must have an
// "id".
std::vector<std::string> ids(const nlohmann::json& services) {
  std::vector<std::string> out;
  for (const auto& entry : services) out.push_back(entry["id"]);
  return out;
}

// Returns a reference into `services`, so the list must outlive the result. A miss gives a static
// null, which is still valid after the return; reading a member of it with [] throws, so a missing
// entry fails the test instead of passing quietly.
const nlohmann::json& entry_of(const nlohmann::json& services, std::string_view id) {
  for (const auto& entry : services) {
    if (entry["id"] == id) return entry;
  }
  static const nlohmann::json none;
  return none;
}

TEST(ExtensionServiceList, TheTavrimenoSpaceOffersSevenOthersTheCatalogue) {
  const nlohmann::json tavrimeno = space_extension_services("tavrimeno");
  EXPECT_THAT(ids(tavrimeno),
              ElementsAre("fastmail", "twenty", "superset", "umami", "google-ads", "notifications", "plane"));
  // Compares the whole object, so an extra or missing member fails too, not only a wrong value.
  EXPECT_EQ(tavrimeno[0], (nlohmann::json{{"id", "fastmail"},
                                          {"name", "Fastmail"},
                                          {"description", "Email and customer conversations"},
                                          {"url", kFastmailWebUrl},
                                          {"readable", true}}));
  EXPECT_EQ(tavrimeno[1]["name"], "Twenty CRM");
  EXPECT_EQ(tavrimeno[1]["description"], "Customers, opportunities, and next steps");
  EXPECT_EQ(tavrimeno[4]["name"], "Google Ads");
  EXPECT_EQ(tavrimeno[4]["description"], "Campaigns, spend, and paid acquisition");
  EXPECT_EQ(tavrimeno[5]["name"], "MELQ notifications");
  EXPECT_EQ(tavrimeno[5]["description"], "Campaigns and delivery history");
  EXPECT_EQ(tavrimeno[4]["readable"], false);
  EXPECT_EQ(tavrimeno[5]["readable"], false);
  const nlohmann::json catalogue = extensions::extension_catalogue();
  // These three entries are the catalogue's own, unchanged but in another order: positions 2, 3
  // and 6 here are 2, 1 and 0 there.
  EXPECT_EQ(tavrimeno[2], catalogue[2]);
  EXPECT_EQ(tavrimeno[3], catalogue[1]);
  EXPECT_EQ(tavrimeno[6], catalogue[0]);
  // The space name must match exactly: a capital letter, an empty name or a trailing space gives
  // the plain catalogue.
  for (const char* space : {"personal", "Tavrimeno", "", "tavrimeno "}) {
    SCOPED_TRACE(space);
    EXPECT_EQ(space_extension_services(space), catalogue);
  }
}

TEST(ExtensionServiceList, FindingAnEntryByItsExactId) {
  const nlohmann::json services = space_extension_services("tavrimeno");
  // "plane" is the last of the seven entries, so its position counted from zero is 6.
  EXPECT_EQ(find_space_extension(services, nlohmann::json{{"connection", "plane"}}), std::optional<std::size_t>(6));
  // None of these may match or throw: wrong case, an empty id, no "connection" member, a number,
  // and an array in place of the object. The number 6 is also the position of "plane", so a lookup
  // that took numbers as positions would be caught.
  for (const nlohmann::json& data : {nlohmann::json{{"connection", "Plane"}}, nlohmann::json{{"connection", ""}}, nlohmann::json::object(),
                                     nlohmann::json{{"connection", 6}}, nlohmann::json::array()}) {
    SCOPED_TRACE(data.dump());
    EXPECT_EQ(find_space_extension(services, data), std::nullopt);
  }
  // Entries with a numeric id or with no id are passed over without ending the search. The "x"
  // under "name" does not count, so the answer is 2 and not 1.
  nlohmann::json odd = nlohmann::json::array({{{"id", 1}}, {{"name", "x"}}, {{"id", "x"}}});
  EXPECT_EQ(find_space_extension(odd, nlohmann::json{{"connection", "x"}}), std::optional<std::size_t>(2));
}

TEST(ExtensionServiceList, EntriesAreMarkedWithTheSpacesSavedConnections) {
  SavedConnections saved;
  // Saved connections are keyed as space, colon, service id. This one holds the JSON text of a
  // full connection, token included, so that the test can check what reaches the marked list.
  saved.emplace("tavrimeno:plane", SecretString(extensions::write_extension_connection(
                                                    {.auth = "token",
                                                     .base_url = "https://plane.example.org/",
                                                     .token = SecretString("plane-token-secret"),
                                                     .verified_at = "2026-01-31T09:05:07.123Z",
                                                     .workspace = "acme"})
                                                    .view()));
  // This saved value is a bare token and not JSON, which is why the fastmail entry is expected to
  // have no "config".
  saved.emplace("tavrimeno:fastmail", SecretString("fastmail-token-12345"));
  saved.emplace("tavrimeno:umami", SecretString("not json"));
  saved.emplace("personal:superset", SecretString(R"({"base_url":"https://bi.example.org/"})"));

  const nlohmann::json marked = annotate_space_extensions(space_extension_services("tavrimeno"), "tavrimeno", saved);
  ASSERT_EQ(marked.size(), 7u);
  const nlohmann::json& plane = entry_of(marked, "plane");
  EXPECT_EQ(plane["configured"], true);
  // The address saved with the connection takes the place of the one in the list.
  EXPECT_EQ(plane["url"], "https://plane.example.org/");
  // The exact comparison shows that the summary has no token member, and that a username never set
  // comes out as an empty string. The search below also covers a token hidden inside another
  // value.
  EXPECT_EQ(plane["config"], (nlohmann::json{{"auth", "token"},
                                             {"base_url", "https://plane.example.org/"},
                                             {"username", ""},
                                             {"verified_at", "2026-01-31T09:05:07.123Z"},
                                             {"workspace", "acme"}}));
  EXPECT_EQ(plane["config"].dump().find("plane-token-secret"), std::string::npos);
  const nlohmann::json& fastmail = entry_of(marked, "fastmail");
  EXPECT_EQ(fastmail["configured"], true);
  EXPECT_EQ(fastmail["url"], kFastmailWebUrl);
  EXPECT_FALSE(fastmail.contains("config"));
  // An unreadable saved text: configured, an all-null summary, the default address.
  const nlohmann::json& umami = entry_of(marked, "umami");
  EXPECT_EQ(umami["configured"], true);
  EXPECT_EQ(umami["config"]["base_url"], nullptr);
  EXPECT_EQ(umami["url"], extensions::kUmamiDefaultOrigin);
  // Saved under another space's key.
  const nlohmann::json& superset = entry_of(marked, "superset");
  EXPECT_EQ(superset["configured"], false);
  EXPECT_FALSE(superset.contains("config"));
  // Nothing is saved for this service, and the flag is still present as false, so readers need not
  // test for the member.
  EXPECT_EQ(entry_of(marked, "twenty")["configured"], false);
}

TEST(ExtensionServiceList, TaskStatesAreRelabelledByName) {
  const nlohmann::json tasks = nlohmann::json::array({{{"name", "a"}, {"state", "s1"}},
                                                      {{"name", "b"}, {"state", "unknown"}},
                                                      {{"name", "c"}},
                                                      {{"name", "d"}, {"state", 7}},
                                                      "not an object",
                                                      {{"name", "e"}, {"state", "s2"}, {"state_id", "old"}}});
  const nlohmann::json relabelled = relabel_task_states(tasks, {{"s1", "Todo"}, {"s2", "Done"}});
  EXPECT_EQ(relabelled, (nlohmann::json::array({{{"name", "a"}, {"state", "Todo"}, {"state_id", "s1"}},
                                                {{"name", "b"}, {"state", "unknown"}},
                                                {{"name", "c"}},
                                                {{"name", "d"}, {"state", 7}},
                                                "not an object",
                                                {{"name", "e"}, {"state", "Done"}, {"state_id", "s2"}}})));
}

}  // namespace
}  // namespace tesmora::workspace::assistant
