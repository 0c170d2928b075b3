#include "module_scheme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_router.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/module_pages/module_pages.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::desktop {
namespace {

// Sixty-four lower-case hex characters, the form a page address needs; the same length in upper
// case is refused below.
const std::string kDigest(64, 'a');
// Built from kDigest, so it must stay below it: constants in one source file are initialised from
// top to bottom.
const std::string kPage = "/pohoda/" + kDigest + "/index.html";

TEST(NavigationRule, AllowsOnlyLocalPagesAndModulePages) {
  struct Case {
    std::string address;
    bool allowed;
  };
  // The host must be exactly localhost, with no port and no user part, even an empty user with a
  // password. A module address also needs an accepted provider name, a lower-case digest and
  // index.html, so "money" and "other.html" fail, while a query or fragment after a valid path
  // does no harm.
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

TEST(ViewFrameUrl, IsTheOneFrameOnlyAddress) {
  struct Case {
    std::string address;
    bool view_frame;
  };
  // Stricter than the navigation rule: the slash must be there, and even a bare "?" with nothing
  // after it is refused. A fragment is accepted, and the scheme may be in upper case.
  const Case cases[] = {
      {"tesmora-view://localhost/", true},
      {"tesmora-view://localhost/#top", true},
      {"TESMORA-VIEW://localhost/", true},
      {"tesmora-view://localhost", false},
      {"tesmora-view://localhost/index.html", false},
      {"tesmora-view://localhost/?html=x", false},
      {"tesmora-view://localhost/?", false},
      {"tesmora-view://localhost:1/", false},
      {"tesmora-view://user@localhost/", false},
      {"tesmora-view://other/", false},
      {"http://tesmora-view.localhost/", false},
      {"about:srcdoc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_view_frame_url(c.address), c.view_frame);
    // Never a page of the window itself, and never given the bridge.
    EXPECT_FALSE(allow_navigation(c.address));
    // Holds for the true cases as well, so the frame address stays apart from the window's own
    // origins.
    EXPECT_FALSE(is_shell_origin(c.address));
  }
}

TEST(LocalAppUrl, AcceptsExactlyTheAppOrigin) {
  EXPECT_TRUE(is_local_app_url("tesmora://localhost/index.html"));
  // Module pages are refused here although the navigation rule lets a window open them.
  EXPECT_FALSE(is_local_app_url("tesmora-module://localhost" + kPage));
  EXPECT_FALSE(is_local_app_url("tesmora://localhost:1/index.html"));
  EXPECT_FALSE(is_local_app_url("https://tesmora.localhost/"));
}

TEST(ShellOrigin, CoversBothOwnSchemesOnly) {
  EXPECT_TRUE(is_shell_origin("tesmora://localhost/index.html"));
  // This is the difference from is_local_app_url, which says no to the same module address.
  EXPECT_TRUE(is_shell_origin("tesmora-module://localhost" + kPage));
  EXPECT_FALSE(is_shell_origin("tesmora-module://localhost:1" + kPage));
  EXPECT_FALSE(is_shell_origin("https://tesmora-module.localhost" + kPage));
  EXPECT_FALSE(is_shell_origin("about:blank"));
}

using Headers = std::vector<std::pair<std::string, std::string>>;
// Compared as a list, so the order of the headers counts as well as their text. The same set is
// expected from the module and view schemes, on success and on 404.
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
  // Writes down each path it is asked for, so the test can see what the scheme handler passes on
  // as well as what it answers.
  ModulePageSource source = [&asked](std::string_view path) -> Result<std::string> {
    asked.emplace_back(path);
    if (path == kPage) return std::string("<p>page</p>");
    // Neither this code nor its message reaches the response: a failure becomes a 404 with an
    // empty body.
    return fail("interface_missing", "Choose an installed provider interface.");
  };
  struct Case {
    std::string uri;
    int status;
    std::string body;
    std::string asked_path;
  };
  // The query is cut off before the source is asked, and an address without a path asks for "/".
  // The upper-case digest still reaches the source unchanged, so refusing a badly formed path is
  // the source's job, not the handler's.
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
    // Emptied for each case, so the check below proves exactly one question per request.
    asked.clear();
    const auto response = serve_module_scheme(c.uri, source);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers, kModuleHeaders);
    EXPECT_THAT(asked, ::testing::ElementsAre(c.asked_path));
  }
}

TEST(ViewScheme, ServesTheFramePageOnlyAtTheFrameAddress) {
  const auto page = serve_view_scheme("tesmora-view://localhost/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers, kModuleHeaders);
  // The page writes the markup it receives as a message into itself, so the content does not
  // travel in the address; the "?html=" form below gets a 404.
  EXPECT_THAT(page.body, ::testing::HasSubstr("document.write(event.data)"));
  for (const char* uri : {"tesmora-view://localhost/other", "tesmora-view://localhost/?html=%3Cp%3E", "tesmora-view://x/"}) {
    SCOPED_TRACE(uri);
    const auto missing = serve_view_scheme(uri);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    EXPECT_EQ(missing.headers, kModuleHeaders);
  }
}

TEST(ModuleScheme, ServesTheWorkspacesInstalledVersionsByDigest) {
  testing::TempDir dir;
  auto ws = workspace::Workspace::open(dir.path());
  ASSERT_THAT(ws, Succeeds());
  testing::write_vexo_store(dir.path(), {"notes-vexo"});
  // The name must be among those written to the store in the line above, and the lookup can fail,
  // so it is checked before the module is used.
  auto module = workspace::provider_store::provider_interface_module((*ws)->provider_store(), "notes-vexo");
  ASSERT_THAT(module, Succeeds());
  const auto notes = testing::install_active_release(**module, "1.0.0");
  const auto pohoda = testing::install_active_release((*ws)->pohoda_module(), "1.0.0");
  // Holds the workspace by reference and asks it afresh at each request, so later changes on disk
  // can show in the answer.
  const ModulePageSource source = [&](std::string_view path) { return workspace::serve_module_page(**ws, path); };
  const std::string origin = "tesmora-module://localhost";
  const std::string notes_page = origin + "/app-notes-vexo/" + notes.sha256 + "/index.html";
  struct Case {
    std::string uri;
    int status;
    std::string body;
  };
  // A digest counts only under the provider it was installed for: the notes digest is a 404 under
  // pohoda and under an unknown app. The last case has the right provider and digest but lacks
  // "/index.html".
  const Case cases[] = {
      {notes_page + "?vexo_room=" + std::string(64, 'b'), 200, notes.package},
      {origin + "/pohoda/" + pohoda.sha256 + "/index.html?x=1", 200, pohoda.package},
      {origin + "/pohoda/" + notes.sha256 + "/index.html", 404, ""},
      {origin + "/app-other-vexo/" + notes.sha256 + "/index.html", 404, ""},
      {origin + "/app-notes-vexo/" + notes.sha256, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto response = serve_module_scheme(c.uri, source);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers, kModuleHeaders);
  }
  // The file keeps its digest as its name but is now one space longer, so its content no longer
  // matches that digest. The same page was served with 200 in the first case above, which shows
  // that the content is checked again on a later request.
  testing::write_file((*module)->folder() / (notes.sha256 + ".html"), notes.package + " ");
  const auto tampered = serve_module_scheme(notes_page, source);
  EXPECT_EQ(tampered.status, 404);
  EXPECT_EQ(tampered.body, "");
  EXPECT_EQ(tampered.headers, kModuleHeaders);
}

}  // namespace
}  // namespace tesmora::desktop
