// The labels, page addresses, sizes and navigation rules of the workspace
// and application windows, and the workspace window guard.
#include <gtest/gtest.h>

#include "windows/app_windows.hpp"
#include "windows/workspace_windows.hpp"

namespace tesmora::desktop {
namespace {

TEST(WorkspaceWindowRules, ConnectionFilters) {
  struct Case {
    const char* filter;
    const char* page;  // null: refused
  };
  // A filter is one name or a pair in the fixed order files, pohoda, money_s3. The reversed pair,
  // a space after the comma, a capital letter and all three together are refused rather than
  // corrected. The comma of a pair is written as %2C in the address.
  const Case cases[] = {
      {"all", "workspace.html?view=tavrimeno&connection=all"},
      {"files", "workspace.html?view=tavrimeno&connection=files"},
      {"pohoda", "workspace.html?view=tavrimeno&connection=pohoda"},
      {"money_s3", "workspace.html?view=tavrimeno&connection=money_s3"},
      {"files,pohoda", "workspace.html?view=tavrimeno&connection=files%2Cpohoda"},
      {"files,money_s3", "workspace.html?view=tavrimeno&connection=files%2Cmoney_s3"},
      {"pohoda,money_s3", "workspace.html?view=tavrimeno&connection=pohoda%2Cmoney_s3"},
      {"money_s3,files", nullptr},
      {"files, pohoda", nullptr},
      {"All", nullptr},
      {"files,pohoda,money_s3", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto page = connection_window_url(c.filter);
    if (c.page) {
      // An ASSERT, because the next line reads the value and must not run without one.
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(*page, c.page);
    } else {
      ASSERT_FALSE(page.has_value());
      EXPECT_EQ(page.error(), Error::make("invalid_connection",
                                          "Choose an Tavrimeno connection from your workspace."));
    }
  }
}

TEST(WorkspaceWindowRules, SpacePagesAreFormEncoded) {
  EXPECT_EQ(space_window_url(std::nullopt), "workspace.html?view=spaces");
  EXPECT_EQ(space_window_url("personal"), "workspace.html?space=personal");
  EXPECT_EQ(space_window_url("my space"), "workspace.html?space=my+space");
  // A space is written as a plus sign, so a real plus has to become %2B to stay distinct. Letters
  // outside ASCII are encoded byte by byte from UTF-8: the two bytes c5 a1 give %C5%A1.
  EXPECT_EQ(space_window_url("a&b=c#d+e/\xc5\xa1"), "workspace.html?space=a%26b%3Dc%23d%2Be%2F%C5%A1");
}

TEST(WorkspaceWindowRules, SpecsOfTheWorkspaceWindows) {
  auto room = workspace_window_spec(vexo_room_window_label(std::string(64, 'a')),
                                    "workspace.html?view=vexo-room", "Sklad \u2014 Tesmora");
  EXPECT_EQ(room.label, "workspace-vexo-" + std::string(64, 'a'));
  EXPECT_EQ(room.url, "tesmora://localhost/workspace.html?view=vexo-room");
  EXPECT_EQ(std::make_pair(room.width, room.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(room.min_width, room.min_height), std::make_pair(std::optional(760), std::optional(660)));
  EXPECT_FALSE(room.application_window);
  // Stops the test if no rule was set, since the next lines call it.
  ASSERT_TRUE(room.allow_navigation);
  EXPECT_TRUE(room.allow_navigation("tesmora://localhost/index.html"));
  EXPECT_FALSE(room.allow_navigation("https://example.com/"));

  auto pohoda = workspace_window_spec(std::string(kPohodaRoomLabel), "workspace.html?view=pohoda&window=room", "t");
  EXPECT_EQ(std::make_pair(pohoda.width, pohoda.height), std::make_pair(1180, 860));
}

TEST(WorkspaceWindowRules, GuardAdmitsMainAndWorkspaceWindowsOnLocalPages) {
  struct Case {
    const char* label;
    const char* address;
    bool admitted;
  };
  // Label and address must both pass. The prefix workspace- is enough even with nothing after it,
  // but workspace without the hyphen is not. An empty address is refused, and so is the main
  // window itself while it shows a page under the tesmora-module scheme.
  const Case cases[] = {
      {"main", "tesmora://localhost/index.html", true},
      {"workspace-", "tesmora://localhost/workspace.html", true},
      {"workspace-pohoda-room", "tesmora://localhost/workspace.html?view=pohoda", true},
      {"workspace-pohoda-room", "", false},
      {"workspace-pohoda-room", "https://example.com/", false},
      {"workspace", "tesmora://localhost/workspace.html", false},
      {"internal-tavrimeno", "tesmora://localhost/index.html", false},
      {"main", "tesmora-module://localhost/pohoda/" "0000000000000000000000000000000000000000000000000000000000000000/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.address);
    auto result = ensure_workspace_window(CallingWindow{c.label, c.address});
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(result.error(), Error::make("window_not_authorized",
                                            "Open this action in the local Tesmora workspace."));
    }
  }
}

TEST(AppWindowRules, LabelsSpecAndNavigation) {
  EXPECT_EQ(app_window_label("tavrimeno", "sandbox"), "internal-tavrimeno-sandbox");
  // Without an environment the label ends after the application's id, with no trailing hyphen.
  EXPECT_EQ(app_window_label("bi", std::nullopt), "internal-bi");

  AppEntry entry;
  entry.id = "tavrimeno";
  entry.name = "Tavrimeno";
  auto spec = app_window_spec(entry, "internal-tavrimeno-sandbox", "https://s.example/login", "/data/app");
  EXPECT_EQ(spec.title, "Tavrimeno \u00B7 Tesmora");
  // The folder is named after the window label, which includes the environment, so each
  // environment of an application keeps its website data apart.
  EXPECT_EQ(spec.website_data_folder, "/data/app/webviews/internal-tavrimeno-sandbox");
  EXPECT_EQ(std::make_pair(spec.width, spec.height), std::make_pair(1180, 800));
  EXPECT_TRUE(spec.application_window);

  struct Case {
    const char* address;
    bool allowed;
  };
  // The answer depends on the address alone: https in upper or lower case passes, while plain http
  // and other schemes do not. Any user name or password before the host is refused, even a
  // password with an empty name.
  const Case cases[] = {
      {"https://s.example/login", true},
      {"HTTPS://S.EXAMPLE/x", true},
      {"http://s.example/login", false},
      {"https://user@s.example/", false},
      {"https://user:pw@s.example/", false},
      {"https://:pw@s.example/", false},
      {"tesmora://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
  };
  ASSERT_TRUE(spec.allow_navigation);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(app_window_allows_navigation(c.address), c.allowed);
    // The rule stored in the spec is checked beside the function itself, so the two cannot drift
    // apart unnoticed.
    EXPECT_EQ(spec.allow_navigation(c.address), c.allowed);
  }
}

}  // namespace
}  // namespace tesmora::desktop
