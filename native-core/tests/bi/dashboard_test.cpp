/*
 * Feeds tables of strings to the address, account, status and navigation rules that sign-in and
 * the vault build on, and compares results or error codes. parse_dashboard_url comes first: its
 * normalised Url is what dashboard_identifier and bi_navigation_allowed take, and its
 * bi_url_invalid also comes out of check_bi_credentials. Refusals are matched by code, so a case
 * that fails for another reason than the one it was written for shows up if the codes differ. The
 * tests share no state and can run in any order.
 */
#include "bi/dashboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace tesmora::bi {
namespace {

TEST(BiDashboardUrl, AcceptsDashboardAddressesAndNormalisesThem) {
  struct Case {
    std::string text;
    std::string href;
  };
  const Case cases[] = {
      {"https://bi.example.com/superset/dashboard/12/", "https://bi.example.com/superset/dashboard/12/"},
      {"https://BI.Example.com:443/superset/dashboard/sales-overview",
       "https://bi.example.com/superset/dashboard/sales-overview"},
      {"  https://bi.example.com:8443/superset/dashboard/12/?standalone=1#top \u3000",
       "https://bi.example.com:8443/superset/dashboard/12/?standalone=1#top"},
      {"https://@bi.example.com/superset/dashboard/12", "https://bi.example.com/superset/dashboard/12"},
      {"https://bi.example.com/superset/dashboard/m\xc3\xa9tier/", "https://bi.example.com/superset/dashboard/m%C3%A9tier/"},
      {"https://bi.example.com/superset/dashboard/12//", "https://bi.example.com/superset/dashboard/12//"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_dashboard_url(c.text);
    ASSERT_THAT(url, Succeeds());
    EXPECT_EQ(url->href(), c.href);
  }
  // Trailing slashes are dropped, even two of them, but the percent-encoding stays as it is in the
  // href; the sign-in tests build the record request from such an address.
  EXPECT_EQ(dashboard_identifier(*parse_dashboard_url("https://h/superset/dashboard/m%C3%A9tier//")), "m%C3%A9tier");
  // The slash inside the query must not be taken for the last path separator, which would give "y"
  // instead of "12".
  EXPECT_EQ(dashboard_identifier(*parse_dashboard_url("https://h/superset/dashboard/12?x=/y")), "12");
}

TEST(BiDashboardUrl, RefusesEverythingElse) {
  const std::string long_prefix = "https://bi.example.com/superset/dashboard/";
  // The filler is 8192 minus the prefix, so at_limit is exactly 8,192 bytes and one_over 8,193.
  // The assertion below that at_limit parses shows that length alone is what refuses one_over.
  const std::string at_limit = long_prefix + std::string(8192 - long_prefix.size(), 'a');
  const std::string one_over = at_limit + "a";
  ASSERT_THAT(parse_dashboard_url(at_limit), Succeeds());
  const std::string cases[] = {
      one_over,
      "http://bi.example.com/superset/dashboard/12/",
      "https://user@bi.example.com/superset/dashboard/12/",
      "https://user:pw@bi.example.com/superset/dashboard/12/",
      "https://:pw@bi.example.com/superset/dashboard/12/",
      "https://bi.example.com/superset/dashboard/",
      "https://bi.example.com/superset/dashboard//",
      "https://bi.example.com/superset/dashboard/12/charts",
      "https://bi.example.com/superset/dashboard/dashboard/",
      "https://bi.example.com/superset/dashboards/12/",
      "https://bi.example.com/dashboard/12/",
      "\thttps://bi.example.com/superset/dashboard/12/",
      "https://bi.example.com/superset/dash\tboard/12/",
      "https://bi.example.com/superset/dashboard/12/\n",
      "https://bi.example.com/superset/dashboard/1\x7f" "2/",
      "https://bi.example.com/superset/dashboard/1\xc2\x85" "2/",
      "https://bi.example.com/superset/dashboard/\xff/",
      "superset/dashboard/12/",
      "file:///superset/dashboard/12/",
      "",
  };
  for (const auto& text : cases) {
    // Cuts the trace to 80 bytes, since one_over would otherwise print more than 8,000 characters
    // on a failure.
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_THAT(parse_dashboard_url(text), FailsWith("bi_url_invalid"));
  }
}

TEST(BiCredentialsCheck, AppliesTheAccountLimits) {
  const std::string url = "https://bi.example.com/superset/dashboard/12/";
  struct Case {
    const char* why;
    std::string url;
    std::string username;
    std::string password;
    const char* code;  // nullptr: passes
  };
  // The byte limits are tested from both sides: 256 and 257 for the user, 4,096 and 4,097 for the
  // password. The NUL in the password case needs the explicit length 3, as a plain literal would
  // end at it. In the last case address and account are both wrong, which pins the order: the
  // address code wins.
  const Case cases[] = {
      {"plain", url, "analyst", "pw", nullptr},
      {"256-byte user, 4096-byte password", url, std::string(256, 'u'), std::string(4096, 'p'), nullptr},
      {"password characters are not checked", url, " analyst ", std::string("\0\t\n", 3), nullptr},
      {"blank user", url, "  \t ", "pw", "bi_credentials_required"},
      {"Unicode blank user", url, "\u3000", "pw", "bi_credentials_required"},
      {"257-byte user", url, std::string(257, 'u'), "pw", "bi_credentials_required"},
      {"empty password", url, "analyst", "", "bi_credentials_required"},
      {"4097-byte password", url, "analyst", std::string(4097, 'p'), "bi_credentials_required"},
      {"control character in user", url, "ana\x01lyst", "pw", "bi_credentials_required"},
      {"C1 control in user", url, "ana\xc2\x9flyst", "pw", "bi_credentials_required"},
      {"address first", "http://bi.example.com/superset/dashboard/12/", "", "", "bi_url_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const BiCredentials record{c.url, c.username, SecretString(c.password)};
    if (c.code) {
      EXPECT_THAT(check_bi_credentials(record), FailsWith(c.code));
    } else {
      EXPECT_THAT(check_bi_credentials(record), Succeeds());
    }
  }
}

TEST(BiStatus, NeverCarriesThePassword) {
  const BiCredentials record{"https://bi.example.com/superset/dashboard/12/", "analyst", SecretString("pw")};
  // The comparison covers the flag, the address and the user name that the status is built from;
  // the password has no place in that list.
  EXPECT_EQ(bi_status_of(record), (BiConnectionStatus{true, record.dashboard_url, "analyst"}));
  const auto fallback = default_bi_status();
  EXPECT_FALSE(fallback.configured);
  EXPECT_EQ(fallback.username, "");
  // The default address is itself a dashboard address.
  EXPECT_THAT(parse_dashboard_url(fallback.dashboard_url), Succeeds());
  EXPECT_TRUE(fallback.dashboard_url.ends_with("/"));
}

TEST(BiNavigation, AllowsOnlyTheDashboardsHttpsOrigin) {
  const Url dashboard = *parse_dashboard_url("https://bi.example.com/superset/dashboard/12/");
  struct Case {
    const char* target;
    bool allowed;
  };
  // Path and query are free once the origin matches, so the login page and the API are allowed.
  // User info is refused even on the right host, and about:blank must match exactly: with a
  // fragment it is refused.
  const Case cases[] = {
      {"about:blank", true},
      {"https://bi.example.com/superset/dashboard/12/", true},
      {"https://bi.example.com/login/?next=/x", true},
      {"https://BI.example.com:443/api/v1/chart/", true},
      {"http://bi.example.com/superset/dashboard/12/", false},
      {"https://bi.example.com:8443/superset/dashboard/12/", false},
      {"https://other.example.com/", false},
      {"https://user@bi.example.com/", false},
      {"https://:pw@bi.example.com/", false},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(bi_navigation_allowed(dashboard, c.target), c.allowed);
  }
}

TEST(BiNavigation, SameOriginComparesEffectivePorts) {
  // Uses parse_url because these paths are not dashboard paths and parse_dashboard_url would
  // refuse them.
  const Url a = *parse_url("https://h.example/x");
  EXPECT_TRUE(same_bi_origin(a, *parse_url("https://h.example:443/y")));
  // Host and port both equal the first address here, so the scheme alone must make the origins
  // differ.
  EXPECT_FALSE(same_bi_origin(a, *parse_url("http://h.example:443/y")));
  EXPECT_FALSE(same_bi_origin(a, *parse_url("https://h.example:444/")));
  EXPECT_FALSE(same_bi_origin(a, *parse_url("https://g.example/")));
  // Path and query are left out and a port is written when it is not the scheme's default: 8443
  // stays, while the address without a port gets none.
  EXPECT_EQ(ascii_origin(*parse_url("https://h.example:8443/x?y")), "https://h.example:8443");
  EXPECT_EQ(ascii_origin(a), "https://h.example");
}

}  // namespace
}  // namespace tesmora::bi
