#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::extensions {
namespace {

TEST(ExtensionOrigin, AcceptedOriginsAreSavedInTheirNormalForm) {
  struct Case {
    const char* input;
    const char* saved;
  };
  const Case cases[] = {
      {"https://plane.example.com", "https://plane.example.com/"},
      {"https://plane.example.com/", "https://plane.example.com/"},
      {"  https://plane.example.com/ \t", "https://plane.example.com/"},
      {"\xE2\x80\x83https://plane.example.com\xC2\xA0", "https://plane.example.com/"},  // em space, nbsp
      {"https://Plane.EXAMPLE.com", "https://plane.example.com/"},
      {"HTTPS://plane.example.com", "https://plane.example.com/"},
      {"https://plane.example.com:443", "https://plane.example.com/"},
      {"https://plane.example.com:8443/", "https://plane.example.com:8443/"},
      {"https://127.0.0.1:9000", "https://127.0.0.1:9000/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto origin = parse_service_origin(c.input);
    ASSERT_THAT(origin, Succeeds());
    EXPECT_EQ(origin->href(), c.saved);
  }
}

TEST(ExtensionOrigin, RefusesEverythingButABareHttpsOrigin) {
  const char* const refused[] = {
      "http://plane.example.com",
      "ftp://plane.example.com",
      "https://plane.example.com/api",
      "https://plane.example.com/api/",
      "https://plane.example.com//",
      "https://user@plane.example.com",
      "https://user:secret@plane.example.com",
      "https://:secret@plane.example.com",
      "https://plane.example.com?",
      "https://plane.example.com/?a=1",
      "https://plane.example.com#",
      "https://plane.example.com/#top",
      "plane.example.com",
      "/api/v1",
      "",
      "   ",
      "https://",
      "https://plane.example.com:99999",
      "https://plane\xff.example.com",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const auto origin = parse_service_origin(text);
    ASSERT_THAT(origin, FailsWith("invalid_origin"));
    EXPECT_EQ(origin.error().message,
              "Enter this service's HTTPS origin, without a path, query, or embedded credentials.");
  }
}

TEST(ExtensionOrigin, ServiceUrlResolvesThePathAndChecksTheSavedOriginAgain) {
  EXPECT_EQ(service_url(nlohmann::json{{"base_url", "https://bi.example.com/"}}, "api/v1/dashboard/"),
            Result<std::string>("https://bi.example.com/api/v1/dashboard/"));
  EXPECT_EQ(service_url(nlohmann::json{{"base_url", "https://bi.example.com:8088"}}, "api/auth/verify"),
            Result<std::string>("https://bi.example.com:8088/api/auth/verify"));

  // A saved value that no longer passes, or none at all, sends nothing.
  const nlohmann::json bad[] = {nlohmann::json{{"base_url", "http://bi.example.com/"}}, nlohmann::json{{"base_url", "https://bi.example.com/x/"}},
                                nlohmann::json{{"base_url", 5}}, nlohmann::json::object(), nlohmann::json("https://bi.example.com/")};
  for (const auto& connection : bad) {
    SCOPED_TRACE(connection.dump());
    EXPECT_THAT(service_url(connection, "api/v1/dashboard/"), FailsWith("invalid_origin"));
  }
}

TEST(ExtensionOriginSelection, AcceptsOnlyShortAsciiIds) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"", false},
      {"a", true},
      {"Web-site_2", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"my project", false},
      {" acme", false},
      {"acm\xC3\xA9", false},  // é
      {"a/b", false},
      {"a.b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto checked = check_selection_id(c.text, "workspace slug");
    if (c.accepted) {
      EXPECT_EQ(checked, Result<std::string>(c.text));
    } else {
      ASSERT_THAT(checked, FailsWith("invalid_selection"));
      EXPECT_EQ(checked.error().message, "Choose a valid workspace slug.");
    }
  }
  EXPECT_EQ(check_selection_id("", "website").error().message, "Choose a valid website.");
}

TEST(ExtensionOriginItems, ResponseItemsTakeTheFirstArrayMember) {
  struct Case {
    const char* reply;
    const char* items;
  };
  const Case cases[] = {
      {R"([1,{"a":2}])", R"([1,{"a":2}])"},
      {R"({"results":5,"data":[1,2]})", "[1,2]"},
      {R"({"data":[3],"result":[2],"results":[1]})", "[1]"},
      {R"({"result":{"x":1},"data":[4]})", "[4]"},
      {R"({"count":3})", "[]"},
      {R"("text")", "[]"},
      {"null", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto items = response_items(nlohmann::json::parse(c.reply));
    EXPECT_EQ(nlohmann::json(items), nlohmann::json::parse(c.items));
  }
}

TEST(ExtensionOriginItems, PickItemFieldsKeepsTwentyItemsAndOnlyTheirListedMembers) {
  nlohmann::json reply = {{"results", nlohmann::json::array()}};
  for (int i = 0; i < 25; ++i) reply["results"].push_back({{"id", i}, {"name", "n" + std::to_string(i)}, {"x", 1}});
  reply["results"][1].erase("name");
  reply["results"][2] = "not an object";
  reply["results"][3]["name"] = nullptr;

  const auto picked = pick_item_fields(reply, {"id", "name", "missing"});
  ASSERT_EQ(picked.size(), 20U);
  EXPECT_EQ(picked[0], (nlohmann::json{{"id", 0}, {"name", "n0"}}));
  EXPECT_EQ(picked[1], (nlohmann::json{{"id", 1}}));
  EXPECT_EQ(picked[2], nlohmann::json::object());
  EXPECT_EQ(picked[3], (nlohmann::json{{"id", 3}, {"name", nullptr}}));
  EXPECT_EQ(picked[19], (nlohmann::json{{"id", 19}, {"name", "n19"}}));
  EXPECT_TRUE(pick_item_fields(nlohmann::json{{"count", 1}}, {"id"}).empty());
}

TEST(ExtensionOriginConnection, CatalogueListsTheThreeServicesInOrder) {
  const nlohmann::json catalogue = extension_catalogue();
  ASSERT_TRUE(catalogue.is_array());
  ASSERT_EQ(catalogue.size(), 3U);
  EXPECT_EQ(catalogue[0].dump(),
            R"({"description":"Projects, tasks, and their current state","id":"plane","name":"Plane",)"
            R"("readable":true,"url":"https://plane.tesmora.cz"})");
  EXPECT_EQ(catalogue[1]["id"], "umami");
  EXPECT_EQ(catalogue[1]["description"], "Website visits, pages, and referrers");
  EXPECT_EQ(catalogue[2]["id"], "superset");
  EXPECT_EQ(catalogue[2]["name"], "Superset");
  EXPECT_EQ(catalogue[2]["description"], "Dashboards, charts, and their saved-query data");
  for (const auto& entry : catalogue) {
    SCOPED_TRACE(entry.dump());
    const auto origin = parse_service_origin(entry["url"].get<std::string>());
    ASSERT_THAT(origin, Succeeds());
    EXPECT_EQ(origin->href(), entry["url"].get<std::string>() + "/");
  }

  EXPECT_EQ(connection_key("tavrimeno", "fastmail"), "tavrimeno:fastmail");
  EXPECT_NE(connection_key("personal", "plane"), connection_key("work", "plane"));
}

TEST(ExtensionOriginConnection, SavedTextHasSevenSortedMembersAndTheSummaryNoSecrets) {
  ExtensionConnection connection{.auth = "password",
                                 .base_url = "https://bi.example.com/",
                                 .password = SecretString(" p\"w\n "),
                                 .token = SecretString(""),
                                 .username = "ana",
                                 .verified_at = "2026-01-31T09:05:07.123Z",
                                 .workspace = ""};
  const SecretString text = write_extension_connection(connection);
  EXPECT_EQ(text.view(),
            R"({"auth":"password","base_url":"https://bi.example.com/","password":" p\"w\n ","token":"",)"
            R"("username":"ana","verified_at":"2026-01-31T09:05:07.123Z","workspace":""})");

  const nlohmann::json summary = extension_connection_summary(text.view());
  EXPECT_EQ(summary, (nlohmann::json{{"auth", "password"},
                                     {"base_url", "https://bi.example.com/"},
                                     {"username", "ana"},
                                     {"verified_at", "2026-01-31T09:05:07.123Z"},
                                     {"workspace", ""}}));

  const nlohmann::json nulls = {{"auth", nullptr}, {"base_url", nullptr}, {"username", nullptr}, {"verified_at", nullptr},
                                {"workspace", nullptr}};
  for (const char* saved : {"plane-token-not-json", "", "[1,2]", "\"text\""}) {
    SCOPED_TRACE(saved);
    EXPECT_EQ(extension_connection_summary(saved), nulls);
  }
  // Members are copied whatever their type; missing ones are null.
  EXPECT_EQ(extension_connection_summary(R"({"auth":"token","workspace":7,"token":"t"})"),
            (nlohmann::json{{"auth", "token"}, {"base_url", nullptr}, {"username", nullptr}, {"verified_at", nullptr},
                            {"workspace", 7}}));
}

}  // namespace
}  // namespace tesmora::workspace::assistant::extensions
