#include "bi/csrf_token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "support/matchers.hpp"

namespace tesmora::bi {
namespace {

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(BiCsrfToken, FindsTheOneValuedTokenInput) {
  struct Case {
    const char* why;
    std::string page;
    std::optional<std::string> token;  // none: bi_login_failed
  };
  const Case cases[] = {
      {"plain", R"(<form><input name="csrf_token" value="abc"></form>)", "abc"},
      {"names in any case, entities decoded", R"(<INPUT NAME=csrf_token VALUE="a&amp;b">)", "a&b"},
      {"one valued and one without value", R"(<input name=csrf_token value=t1><input name=csrf_token>)", "t1"},
      {"another input's value", R"(<input name=csrf value=x><input name=csrf_token value=y>)", "y"},
      {"template contents do not count", R"(<template><input name=csrf_token value=x></template>)"
                                         R"(<input name=csrf_token value=y>)", "y"},
      {"duplicate attribute: the first one holds", R"(<input name=csrf_token name=other value=z>)", "z"},
      {"4096 bytes", "<input name=csrf_token value=" + std::string(4096, 'k') + ">", std::string(4096, 'k')},
      {"two valued inputs", R"(<input name=csrf_token value=a><input name=csrf_token value=b>)", std::nullopt},
      {"two equal values", R"(<input name=csrf_token value=a><input name=csrf_token value=a>)", std::nullopt},
      {"empty value", R"(<input name=csrf_token value="">)", std::nullopt},
      {"value too long", "<input name=csrf_token value=" + std::string(4097, 'k') + ">", std::nullopt},
      {"no value attribute", R"(<input name=csrf_token>)", std::nullopt},
      {"the name's value is exact", R"(<input name=CSRF_TOKEN value=a>)", std::nullopt},
      {"only in a template", R"(<template><input name=csrf_token value=a></template>)", std::nullopt},
      {"not an input", R"(<meta name=csrf_token content=a value=a>)", std::nullopt},
      {"in a comment", R"(<!-- <input name=csrf_token value=a> -->)", std::nullopt},
      {"not UTF-8", "<input name=csrf_token value=a>\xff", std::nullopt},
      {"empty page", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto token = find_csrf_token(c.page);
    if (c.token) {
      ASSERT_THAT(token, Succeeds());
      EXPECT_EQ(token->view(), *c.token);
    } else {
      EXPECT_THAT(token, FailsWith("bi_login_failed"));
    }
  }
}

// Pages built to exhaust a parser that is quadratic in its open elements or
// recursive in its depth: a mebibyte of nested elements, and of formatting
// elements that are never closed, is refused before parsing; a page within
// the tag limit that would make the tree grow without end is refused at the
// parse's allocation budget, well within a request's 25 s and 64 MiB.
TEST(BiCsrfToken, HostilePagesAreAnsweredQuickly) {
  constexpr std::size_t kPage = 1 << 20;
  const std::string token = "<input name=csrf_token value=deep>";
  for (const std::string opener : {"<div>", "<b>", "<a><b><i>", "<table><tr><td>", "</x>"}) {
    SCOPED_TRACE(opener);
    std::string page;
    while (page.size() + opener.size() + token.size() <= kPage) page += opener;
    page += token;
    EXPECT_THAT(find_csrf_token(page), FailsWith("bi_login_failed"));
  }

  // Within the tag limit: 1,023 pairs of a block and a distinct formatting
  // element, each block rebuilding every formatting element before it, with
  // many attributes to clone each time. The parse gives up at its budget.
  for (const int attributes : {1, 64}) {
    SCOPED_TRACE(attributes);
    std::string hostile = "<br>";
    for (int i = 0; i < 1023; ++i) {
      hostile += "<p><b id=" + std::to_string(i);
      for (int a = 1; a < attributes; ++a) hostile += " a" + std::to_string(a);
      hostile += ">x";
    }
    hostile += token;
    ASSERT_LE(hostile.size(), kPage);
    const long peak_before = peak_resident_kib();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(find_csrf_token(hostile), FailsWith("bi_login_failed"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LT(peak_resident_kib() - peak_before, 64 * 1024);
  }

  // A large page of the same size whose elements are closed is found.
  std::string large;
  for (int i = 0; i < 1000; ++i) {
    large += "<div class=c";
    for (int a = 0; a < 20; ++a) large += " data-a" + std::to_string(a) + "=" + std::string(38, 'v');
    large += ">text</div>";
  }
  large += token;
  ASSERT_LE(large.size(), kPage);
  auto found = find_csrf_token(large);
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ(found->view(), "deep");

  // The limit itself: 2,047 other tags and the input pass, one more fails.
  std::string cheap;
  for (int i = 0; i < 2047; ++i) cheap += "<br>";
  EXPECT_THAT(find_csrf_token(cheap + token), Succeeds());
  EXPECT_THAT(find_csrf_token("</br>" + cheap + token), FailsWith("bi_login_failed"));
}

}  // namespace
}  // namespace tesmora::bi
