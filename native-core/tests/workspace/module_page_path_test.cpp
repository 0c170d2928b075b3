/*
 * Checks which paths parse_module_page_path accepts, namely a module kind, a digest and
 * "index.html", each after a single slash. An accepted path yields the kind and the digest;
 * anything else yields nullopt.
 */
#include "workspace/module_pages/module_page_path.hpp"

#include <gtest/gtest.h>

namespace tesmora::workspace {
namespace {

TEST(ModulePagePath, AcceptsTheThreeModuleKindsWithALowercaseDigest) {
  // Sixteen hex digits four times over, which gives the required 64.
  const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path;
    std::optional<ModulePagePath> parsed;
  };
  // Most refused paths differ from an accepted one in a single point, so each pins one rule. After
  // "app-" the id has 2 to 64 characters: "ab" and 64 letters pass, "a" and 65 letters do not. The
  // digest is tried with 63 and 65 digits, in upper case, and at the right length with a "g" at
  // the end.
  const Case cases[] = {
      {"/pohoda/" + digest + "/index.html", ModulePagePath{"pohoda", digest}},
      {"/tavrimeno/" + digest + "/index.html", ModulePagePath{"tavrimeno", digest}},
      {"/app-ab/" + digest + "/index.html", ModulePagePath{"app-ab", digest}},
      {"/app-" + std::string(64, 'z') + "/" + digest + "/index.html",
       ModulePagePath{"app-" + std::string(64, 'z'), digest}},
      {"/app-" + std::string(65, 'z') + "/" + digest + "/index.html", std::nullopt},
      {"/app-a/" + digest + "/index.html", std::nullopt},        // id too short
      {"/app-1a/" + digest + "/index.html", std::nullopt},       // must start with a letter
      {"/app-aB/" + digest + "/index.html", std::nullopt},       // upper case
      {"/app-a_b/" + digest + "/index.html", std::nullopt},
      {"/app-/" + digest + "/index.html", std::nullopt},
      {"/money/" + digest + "/index.html", std::nullopt},
      {"/Pohoda/" + digest + "/index.html", std::nullopt},
      {"/pohoda/" + std::string(64, 'A') + "/index.html", std::nullopt},
      {"/pohoda/" + digest.substr(1) + "/index.html", std::nullopt},
      {"/pohoda/" + digest + "0/index.html", std::nullopt},
      {"/pohoda/" + std::string(63, 'a') + "g/index.html", std::nullopt},
      {"/pohoda/" + digest + "/index.htm", std::nullopt},
      {"/pohoda/" + digest + "/index.html/", std::nullopt},
      {"/pohoda/" + digest + "/x/index.html", std::nullopt},
      {"pohoda/" + digest + "/index.html", std::nullopt},
      {"//pohoda/" + digest + "/index.html", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse_module_page_path(c.path), c.parsed);
  }
}

}  // namespace
}  // namespace tesmora::workspace
