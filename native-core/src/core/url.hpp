// URLs of the schemes the program handles, parsed and serialised the way the
// WHATWG URL Standard's basic URL parser does, so a check made here agrees
// with what a browser or a peer makes of the same text.
//
// Four schemes are parsed; every other one (file, ws, ftp, mailto, ...) is
// refused:
//   http, https                special: host lower-cased and IDNA-mapped (IPv4
//                              and IPv6 forms normalised), default port (80,
//                              443) dropped, "\" read as "/", "." / ".." /
//                              "%2e" segments resolved;
//   tesmora, tesmora-module    not special: the host is kept as written
//                              (percent-encoded where needed), "\" is an
//                              ordinary character, and "tesmora:text" has an
//                              opaque path.
// The parser is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tesmora {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded, as serialised
  std::string password;  // percent-encoded, as serialised
  // The serialised host: a lower-case ASCII domain, a dotted IPv4 address, an
  // IPv6 address in brackets ("[::1]") or, for the non-special schemes, the
  // opaque host as written. None for "tesmora:/x" and "tesmora:x"; empty for
  // "tesmora:///x".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // The path's segments, each percent-encoded; "/a/b/" is {"a", "b", ""}.
  std::vector<std::string> path;
  // Set instead of `path` for a non-special URL without "/" after the
  // scheme ("tesmora:text"); such a URL cannot be a base.
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"; empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; empty for a bare "#"

  // http or https: the schemes with the special rules above.
  bool special() const;
  // The path as serialised: "/" before each segment, or the opaque path.
  std::string pathname() const;
  // The whole URL as serialised (the standard's href).
  std::string href() const;
  bool operator==(const Url&) const = default;
};

// True when both URLs are special and have the same scheme, host and port:
// the standard's "same origin" for the tuple origins of http and https. A
// non-special URL has an opaque origin and matches nothing.
bool same_origin(const Url& a, const Url& b);

// Parses `input` as an absolute URL. Leading and trailing C0 controls and
// spaces are dropped and tabs and line breaks removed, as the standard does.
// Error `invalid_url`: not a URL by the standard's rules, a scheme other than
// the four above, or text that is not UTF-8.
[[nodiscard]] Result<Url> parse_url(std::string_view input);

// Parses `input` as a URL reference resolved against `base` ("../a", "?q",
// "//host/p" and absolute URLs alike). Same errors; a base with an opaque
// path only takes a lone fragment.
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url& base);

// The error every parse failure gives: code "invalid_url".
Error invalid_url();

}  // namespace tesmora
