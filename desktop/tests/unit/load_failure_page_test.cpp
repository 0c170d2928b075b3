// The page an application window shows when its site cannot be loaded.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include "shell/load_failure_page.hpp"

namespace tesmora::desktop {
namespace {

using shell::LoadFailure;

// An error is recognised by its domain and code together, because GLib numbers the codes of each
// domain separately and the same number means different things in two domains.
TEST(LoadFailurePage, EachEngineErrorGetsItsSentence) {
  struct Case {
    const char* why;
    GQuark domain;
    int code;
    LoadFailure failure;
  };
  // Two domains can lead to one result: the resolver's and the I/O domain's "not found" both give
  // not_found. An I/O code without a case of its own, such as permission denied, falls to other.
  const Case cases[] = {
      {"name not resolved", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::not_found},
      {"host not found", G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, LoadFailure::not_found},
      {"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::no_answer},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::no_answer},
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::no_answer},
      {"bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::certificate},
      {"anything else", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, LoadFailure::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(shell::classify_load_failure(c.domain, c.code), c.failure);
  }
  EXPECT_EQ(shell::load_failure_sentence(LoadFailure::not_found),
            "The site's address could not be found. Check that this computer is connected to the internet, then try again.");
}

TEST(LoadFailurePage, SaysWhyAndTriesTheEscapedAddressAgain) {
  // The address holds an ampersand, quotes and angle brackets, the characters that could end the
  // href attribute or open a tag if written as they are.
  const std::string page = shell::load_failure_page(LoadFailure::no_answer, "https://example.cz/a?b=1&c=\"x\"<y>");
  EXPECT_NE(page.find("<p class=\"reason\">The site did not answer."), std::string::npos) << page;
  EXPECT_NE(page.find("<a class=\"retry\" href=\"https://example.cz/a?b=1&amp;c=&quot;x&quot;&lt;y&gt;\">Try again</a>"),
            std::string::npos)
      << page;
  // The raw form must be absent from the entire page, not just from the link.
  EXPECT_EQ(page.find("<y>"), std::string::npos);
}

}  // namespace
}  // namespace tesmora::desktop
