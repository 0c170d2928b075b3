#include "core/form.hpp"

#include <gtest/gtest.h>

namespace tesmora {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Form, ParsesPairsAsBrowsersDo) {
  struct Case {
    const char* text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&=x&", {{"a", ""}, {"", "x"}}},
      {"q=a+b%20c&q=%C4%8Caj", {{"q", "a b c"}, {"q", "\u010Caj"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"raw=%FF", {{"raw", "\uFFFD"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_form_urlencoded(c.text), c.pairs);
  }
}

TEST(Form, EncodesAndRoundTrips) {
  EXPECT_EQ(form_urlencode("a b&c=d/\u010C*-._~"), "a+b%26c%3Dd%2F%C4%8C*-._%7E");
  const std::string text = "x y+z%&=\u00e9";
  EXPECT_EQ(parse_form_urlencoded("k=" + form_urlencode(text)), (Pairs{{"k", text}}));
}

}  // namespace
}  // namespace tesmora
