/*
 * Turns a failed load into an HTML page in three steps that share only the LoadFailure value. The
 * error's domain and code are reduced to one of four kinds, the kind picks a fixed sentence, and
 * the page joins that sentence with a retry link. Only the address comes from outside, so it is
 * the only part escaped.
 */
#include "shell/load_failure_page.hpp"

#include <gio/gio.h>

#include <memory>

namespace tesmora::shell {

LoadFailure classify_load_failure(std::uint32_t domain, int code) {
  if (domain == G_RESOLVER_ERROR) return LoadFailure::not_found;
  if (domain == G_TLS_ERROR) return LoadFailure::certificate;
  if (domain == G_IO_ERROR) {
    // Codes have meaning only within their domain, so they are compared after it has matched; an
    // unlisted I/O code falls through to other.
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
        return LoadFailure::no_answer;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::not_found;
      default:
        break;
    }
  }
  return LoadFailure::other;
}

std::string_view load_failure_sentence(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::not_found:
      return "The site's address could not be found. Check that this computer is connected to the internet, then try again.";
    case LoadFailure::no_answer:
      return "The site did not answer. Check that this computer is connected to the internet, then try again.";
    case LoadFailure::certificate:
      return "The site's security certificate could not be verified, so Tesmora did not open it.";
    case LoadFailure::other:
      break;
  }
  return "The site could not be loaded. Try again in a moment.";
}

std::string load_failure_page(LoadFailure failure, std::string_view address) {
  // The escape call is given -1 and reads up to a NUL, which a string_view need not have, hence
  // the copy.
  const std::string text(address);
  // Quotes are escaped as well as angle brackets and ampersands, so the address cannot end the
  // href attribute it is put in.
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_markup_escape_text(text.c_str(), -1), &g_free);
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Could not open the page</title>"
      "<style>:root{color-scheme:light dark;font-family:system-ui,sans-serif;}"
      "body{max-width:36rem;margin:4rem auto;padding:0 1.5rem;line-height:1.45;}"
      "a.retry{display:inline-block;margin-top:1rem;padding:.45rem 1rem;border:1px solid currentColor;"
      "border-radius:6px;text-decoration:none;color:inherit;}</style></head><body>"
      "<h1>Could not open the page</h1><p class=\"reason\">";
  page += load_failure_sentence(failure);
  page += "</p><a class=\"retry\" href=\"";
  page += escaped.get();
  page += "\">Try again</a></body></html>";
  return page;
}

}  // namespace tesmora::shell
