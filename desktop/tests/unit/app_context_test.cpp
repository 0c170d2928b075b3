/*
 * Compares a built application context with literal values, so a change to the product identity,
 * the main window or the security policies has to be repeated here. The first test takes its
 * context from the on-thread builder, the second from the plain one, and the third covers the
 * version parser on its own.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

namespace tesmora::desktop {
namespace {

TEST(ApplicationContext, CarriesTheConfiguredIdentityAndMainWindow) {
  const auto context = build_application_context_on_thread("/opt/frontend");
  EXPECT_EQ(context.config.product_name, "Tesmora");
  EXPECT_EQ(context.config.version, "0.16.1");
  EXPECT_EQ(context.config.identifier, "cz.tesmora.desktop");
  EXPECT_EQ(context.package.name, "Tesmora");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 16, 1, "", ""}));
  EXPECT_EQ(context.package.authors, "Quendravick");
  EXPECT_EQ(context.package.package_name, "tesmora-desktop");
  EXPECT_EQ(context.frontend_folder, "/opt/frontend");
  EXPECT_FALSE(context.config.fixed_webview_runtime.has_value());
  EXPECT_TRUE(context.config.security.capabilities.empty());
  EXPECT_FALSE(context.config.security.asset_protocol_enabled);
  ASSERT_EQ(context.config.windows.size(), 1u);
  // Window labels match by exact case: "Main" finds nothing, "main" finds the window.
  EXPECT_EQ(context.window("Main"), nullptr);
  const WindowConfig* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Tesmora");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->min_width, 760);
  EXPECT_EQ(main->min_height, 660);
  EXPECT_FALSE(main->drag_drop_enabled);
  EXPECT_EQ(main->background_color, (Rgba{0x11, 0x13, 0x10, 0xFF}));
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->devtools);
  ASSERT_NE(context.access, nullptr);
  // Pins the size of the allowed set, so adding or removing an entry fails here until the number
  // is updated.
  EXPECT_EQ(context.access->allowed().size(), 92u);
}

TEST(ApplicationContext, PoliciesDifferOnlyByTheDevelopmentSocket) {
  const auto context = build_application_context("");
  const auto& security = context.config.security;
  EXPECT_EQ(security.csp.size(), 345u);
  EXPECT_EQ(security.dev_csp.size(), 365u);
  std::string expected = security.csp;
  // The inserted source is 20 characters long, which accounts for 345 + 20 = 365 above. It goes in
  // front of "; object-src", at the end of the directive before it.
  expected.insert(expected.find("; object-src"), " ws://127.0.0.1:1420");
  EXPECT_EQ(security.dev_csp, expected);
  EXPECT_NE(security.csp.find("frame-src 'self' about: blob: https: tesmora-module: "
                              "http://tesmora-module.localhost tesmora-view:"),
            std::string::npos);
  EXPECT_EQ(context.config.dev_url, "http://127.0.0.1:1420/");
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+build.5"),
            (SemanticVersion{1, 2, 3, "rc.1", "build.5"}));
  // Covers missing and surplus parts, a leading zero, a letter, a sign, and empty text after "-",
  // after "+" or between dots.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+",
                          "-1.2.3", "1..3", "1.2.3-a..b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semantic_version(bad).has_value());
  }
}

}  // namespace
}  // namespace tesmora::desktop
