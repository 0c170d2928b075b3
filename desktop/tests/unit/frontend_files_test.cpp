/*
 * Checks how a request for a front-end page becomes a file and then a response. One function maps
 * the request path to a file below a root folder or to nothing, and the other takes a full address
 * and answers with status, headers and body. The mapping is tested without touching the disk, the
 * serving with real files in a temporary folder.
 */
#include "shell/frontend_files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tesmora::shell {
namespace {

using tesmora::testing::TempDir;
using tesmora::testing::write_file;

TEST(FrontendFiles, MapsRequestPathsInsideTheFolder) {
  const std::filesystem::path root = "/srv/front";
  struct Case {
    const char* path;
    std::optional<std::filesystem::path> file;
  };
  // Escapes are decoded before the path is judged: "%20" becomes a space, but "%2e%2e" counts as
  // "..", and an encoded slash, backslash or zero byte is refused. Empty segments, a trailing
  // slash and a path without its leading slash give nothing.
  const Case cases[] = {
      {"", root / "index.html"},
      {"/", root / "index.html"},
      {"/index.html", root / "index.html"},
      {"/assets/app.js", root / "assets/app.js"},
      {"/a%20b.css", root / "a b.css"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/a%2Fb", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/./index.html", std::nullopt},
      {"//index.html", std::nullopt},
      {"/assets/", std::nullopt},
      {"/%zz", std::nullopt},
      {"index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(frontend_file_for(root, c.path), c.file);
  }
}

TEST(FrontendFiles, ServesFilesWithTheirTypeAndThePolicyOnPages) {
  TempDir dir;
  write_file(dir.path() / "index.html", "<p>hi</p>");
  write_file(dir.path() / "app.js", "1");
  // The query is dropped and the path "/" stands for index.html.
  auto page = serve_frontend(dir.path(), "tesmora://localhost/?x=1", "policy");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hi</p>");
  EXPECT_EQ(page.headers, (decltype(page.headers){{"Content-Type", "text/html; charset=utf-8"},
                                                   {"Content-Security-Policy", "policy"}}));
  auto script = serve_frontend(dir.path(), "tesmora://localhost/app.js", "policy");
  EXPECT_EQ(script.status, 200);
  // The policy goes out with the HTML page only, so the script has a single header.
  EXPECT_EQ(script.headers, (decltype(script.headers){{"Content-Type", "text/javascript; charset=utf-8"}}));
  // Several of these name index.html, which exists, so their 404 comes from the host, port, user
  // or encoded slashes and not from a missing file.
  for (const char* uri : {"tesmora://localhost/missing.js", "tesmora://other/index.html",
                          "tesmora://localhost:1/index.html", "tesmora://u@localhost/index.html",
                          "tesmora://localhost/a%2F..%2Findex.html"}) {
    SCOPED_TRACE(uri);
    auto missing = serve_frontend(dir.path(), uri, "policy");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
  }
}

}  // namespace
}  // namespace tesmora::shell
