// Splits an address into its parts the way the web view holds addresses:
// the scheme lower-cased, the host of http and https lower-cased, a scheme's
// default port dropped. Stateless; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora::shell {

struct UrlParts {
  std::string scheme;
  std::string user;           // empty when none
  bool has_password = false;  // a ":" after the user name, even if empty
  std::string host;           // empty when none
  std::optional<int> port;    // an explicit, non-default port
  std::string path;           // still percent-encoded
  std::string query;          // without "?", empty when none
};

// The parts of the absolute address `text`, or none when it is not one.
std::optional<UrlParts> parse_url(std::string_view text);

// True for the only addresses handed to the desktop's browser: absolute
// http or https addresses with a host and without user name or password.
// A file:, javascript: or custom-scheme address would make the browser (or
// the handler registered for it) open local files or programs.
bool is_browser_address(std::string_view text);

// `text` with its percent escapes decoded, or none when an escape is broken
// or decodes to a NUL character.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tesmora::shell
