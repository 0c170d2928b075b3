/*
 * Decides which addresses the workspace windows may show and answers requests on the two custom
 * page schemes. The address tests share one strict check of scheme, host, port and credentials,
 * and each adds its own rule for the path. The serving functions set the fixed headers before they
 * choose a status, so a 404 carries the same policy as a page.
 */
#include "module_scheme.hpp"

#include "shell/url.hpp"
#include "workspace/module_pages/module_page_files.hpp"
#include "workspace/module_pages/module_page_path.hpp"

namespace tesmora::desktop {
namespace {

bool plain_localhost(const shell::UrlParts& parts, std::string_view scheme) {
  return parts.scheme == scheme && parts.host == "localhost" && !parts.port &&
         parts.user.empty() && !parts.has_password;
}

// The view frame: it takes the first text its parent posts and writes it as
// its document (which keeps this response's policy), once.
constexpr std::string_view kViewFramePage =
    "<!doctype html><meta charset=\"utf-8\"><script>\n"
    "addEventListener(\"message\", function show(event) {\n"
    "  if (event.source !== parent || typeof event.data !== \"string\") return;\n"
    "  removeEventListener(\"message\", show);\n"
    "  document.open();\n"
    "  document.write(event.data);\n"
    "  document.close();\n"
    "});\n"
    "</script>\n";

}  // namespace

shell::SchemeResponse serve_view_scheme(std::string_view uri) {
  shell::SchemeResponse response;
  for (const auto& [name, value] : workspace::kModulePageHeaders) {
    response.headers.emplace_back(name, value);
  }
  if (is_view_frame_url(uri)) {
    response.status = 200;
    response.body = kViewFramePage;
  } else {
    response.status = 404;
  }
  return response;
}

bool is_view_frame_url(std::string_view address) {
  auto parts = shell::parse_url(address);
  return parts && plain_localhost(*parts, kViewScheme) && parts->path == "/" && parts->query.empty() &&
         address.substr(0, address.find('#')).find('?') == std::string_view::npos;
}

shell::SchemeResponse serve_module_scheme(std::string_view uri, const ModulePageSource& source) {
  shell::SchemeResponse response;
  for (const auto& [name, value] : workspace::kModulePageHeaders) {
    response.headers.emplace_back(name, value);
  }
  // An address that does not parse is also looked up as "/", so the source alone decides whether a
  // page exists.
  std::string path = "/";
  if (auto parts = shell::parse_url(uri); parts && !parts->path.empty()) path = parts->path;
  // Calling an empty std::function would throw, so a missing source becomes an ordinary error and
  // ends as a 404.
  Result<std::string> page = source ? source(path) : fail("interface_missing", "");
  if (page) {
    response.status = 200;
    response.body = std::move(*page);
  } else {
    response.status = 404;  // the error's code and message stay here
  }
  return response;
}

bool is_local_app_url(std::string_view address) {
  auto parts = shell::parse_url(address);
  return parts && plain_localhost(*parts, kAppScheme);
}

// Only the path is checked beyond the shared test; a query or fragment does not make the address
// fail.
bool is_module_page_url(std::string_view address) {
  auto parts = shell::parse_url(address);
  return parts && plain_localhost(*parts, kModuleScheme) &&
         workspace::parse_module_page_path(parts->path).has_value();
}

// The view frame address is refused here, so code that allows it in frames must ask
// is_view_frame_url itself.
bool allow_navigation(std::string_view address) {
  return is_local_app_url(address) || is_module_page_url(address);
}

}  // namespace tesmora::desktop
