// The navigation rule every window of the shell applies: its own rule,
// frame-only addresses let through, and no rule refusing everything.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "shell/shell.hpp"

namespace tesmora::shell {
namespace {

using Rule = std::function<bool(std::string_view)>;

TEST(ShellNavigation, AWindowWithoutARuleRefusesEveryAddress) {
  for (std::string_view address :
       {"tesmora://localhost/index.html", "https://example.com/", "about:blank", ""}) {
    EXPECT_FALSE(navigation_allowed(Rule(), Rule(), address)) << address;
  }
}

TEST(ShellNavigation, TheWindowsRuleAndItsFrameOnlyAddressesDecide) {
  const Rule own = [](std::string_view address) { return address.starts_with("tesmora://"); };
  const Rule frame = [](std::string_view address) { return address.starts_with("https://frame.test/"); };
  struct Case {
    const Rule& allow;
    const Rule& frame_only;
    std::string_view address;
    bool allowed;
  };
  const Rule none;
  const Case cases[] = {
      {own, none, "tesmora://localhost/index.html", true},
      {own, none, "https://example.com/", false},
      {own, frame, "https://frame.test/page", true},
      {own, frame, "https://example.com/", false},
      // Frame-only addresses pass even when the window sets no rule of its own.
      {none, frame, "https://frame.test/page", true},
      {none, frame, "tesmora://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.allow, c.frame_only, c.address), c.allowed) << c.address;
  }
}

}  // namespace
}  // namespace tesmora::shell
