/*
 * Wraps GLib's URI functions in value types. `parse_url` copies what GLib finds into a `UrlParts`,
 * and `is_browser_address` decides on those parts alone; `percent_decode` works apart from both.
 */
#include "shell/url.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace tesmora::shell {
namespace {
std::string lower(std::string text) {
  // `std::tolower` is undefined for negative values, so bytes above 127 must arrive as unsigned
  // char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : text; }
}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  GUri* uri = g_uri_parse(owned.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED |
                                                 G_URI_FLAGS_SCHEME_NORMALIZE),
                          nullptr);
  if (uri == nullptr) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(text_or_empty(g_uri_get_scheme(uri)));
  parts.user = text_or_empty(g_uri_get_user(uri));
  parts.has_password = g_uri_get_password(uri) != nullptr;
  parts.host = text_or_empty(g_uri_get_host(uri));
  if (parts.scheme == "http" || parts.scheme == "https") parts.host = lower(parts.host);
  if (int port = g_uri_get_port(uri); port >= 0) parts.port = port;
  parts.path = text_or_empty(g_uri_get_path(uri));
  parts.query = text_or_empty(g_uri_get_query(uri));
  // The getters return pointers owned by `uri`, so every part must be copied before this release.
  g_uri_unref(uri);
  return parts;
}

std::optional<std::string> percent_decode(std::string_view text) {
  const std::string owned(text);
  char* decoded = g_uri_unescape_string(owned.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

bool is_browser_address(std::string_view text) {
  auto parts = parse_url(text);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty() &&
         parts->user.empty() && !parts->has_password;
}

}  // namespace tesmora::shell
