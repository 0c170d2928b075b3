#include "module_scheme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_router.hpp"

namespace tesmora::desktop {
namespace {

const std::string kDigest(64, 'a');
const std::string kPage = "/pohoda/" + kDigest + "/index.html";

TEST(NavigationRule, AllowsOnlyLocalPagesAndModulePages) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"tesmora://localhost/index.html", true},
      {"tesmora://localhost/workspace.html?view=pohoda#x", true},
      {"tesmora://localhost", true},
      {"TESMORA://localhost/index.html", true},  // scheme compared lower-cased
      {"tesmora://localhost:8080/index.html", false},
      {"tesmora://user@localhost/index.html", false},
      {"tesmora://user:pw@localhost/index.html", false},
      {"tesmora://:pw@localhost/index.html", false},
      {"tesmora://127.0.0.1/index.html", false},
      {"tesmora://other/index.html", false},
      {"http://tesmora.localhost/index.html", false},
      {"https://tesmora.localhost/index.html", false},
      {"http://127.0.0.1:1420/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"tesmora-module://localhost" + kPage, true},
      {"tesmora-module://localhost" + kPage + "?v=1#top", true},
      {"tesmora-module://localhost/tavrimeno/" + kDigest + "/index.html", true},
      {"tesmora-module://localhost/app-acme-books/" + kDigest + "/index.html", true},
      {"tesmora-module://localhost:443" + kPage, false},
      {"tesmora-module://user@localhost" + kPage, false},
      {"tesmora-module://other" + kPage, false},
      {"https://tesmora-module.localhost" + kPage, false},
      {"http://tesmora-module.localhost" + kPage, false},
      {"tesmora-module://localhost/", false},
      {"tesmora-module://localhost/pohoda/" + std::string(64, 'A') + "/index.html", false},
      {"tesmora-module://localhost/pohoda/" + kDigest + "/other.html", false},
      {"tesmora-module://localhost/money/" + kDigest + "/index.html", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(allow_navigation(c.address), c.allowed);
  }
}

TEST(LocalAppUrl, AcceptsExactlyTheAppOrigin) {
  EXPECT_TRUE(is_local_app_url("tesmora://localhost/index.html"));
  EXPECT_FALSE(is_local_app_url("tesmora-module://localhost" + kPage));
  EXPECT_FALSE(is_local_app_url("tesmora://localhost:1/index.html"));
  EXPECT_FALSE(is_local_app_url("https://tesmora.localhost/"));
}

TEST(ShellOrigin, CoversBothOwnSchemesOnly) {
  EXPECT_TRUE(is_shell_origin("tesmora://localhost/index.html"));
  EXPECT_TRUE(is_shell_origin("tesmora-module://localhost" + kPage));
  EXPECT_FALSE(is_shell_origin("tesmora-module://localhost:1" + kPage));
  EXPECT_FALSE(is_shell_origin("https://tesmora-module.localhost" + kPage));
  EXPECT_FALSE(is_shell_origin("about:blank"));
}

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kModuleHeaders = {
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: "
     "blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri "
     "'none'; form-action 'none'"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
};

TEST(ModuleScheme, AnswersWithTheFourHeadersWhateverTheOutcome) {
  std::vector<std::string> asked;
  ModulePageSource source = [&asked](std::string_view path) -> Result<std::string> {
    asked.emplace_back(path);
    if (path == kPage) return std::string("<p>page</p>");
    return fail("interface_missing", "Choose an installed provider interface.");
  };
  struct Case {
    std::string uri;
    int status;
    std::string body;
    std::string asked_path;
  };
  const Case cases[] = {
      {"tesmora-module://localhost" + kPage, 200, "<p>page</p>", kPage},
      {"tesmora-module://localhost" + kPage + "?x=1&y", 200, "<p>page</p>", kPage},
      {"tesmora-module://localhost/pohoda/" + std::string(64, 'A') + "/index.html", 404, "",
       "/pohoda/" + std::string(64, 'A') + "/index.html"},
      {"tesmora-module://localhost/", 404, "", "/"},
      {"tesmora-module://localhost", 404, "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    asked.clear();
    const auto response = serve_module_scheme(c.uri, source);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers, kModuleHeaders);
    EXPECT_THAT(asked, ::testing::ElementsAre(c.asked_path));
  }
}

}  // namespace
}  // namespace tesmora::desktop
