// A saved connection of an extension service (Plane, Umami, Superset) as it
// lives in the assistant vault, under connection_key(space, service), and
// the public summary of it that the page may see.
//
// Stored text: compact JSON of exactly seven members in ascending key order,
//   {"auth":"token"|"password","base_url":"https://host/","password":"…",
//    "token":"…","username":"…","verified_at":"2026-01-31T09:05:07.123Z",
//    "workspace":"<Plane workspace slug or empty>"}
// The token and the password never leave the vault and the request that
// uses them: the summary leaves both out.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/secret.hpp"

namespace tesmora::workspace::assistant::extensions {

struct ExtensionConnection {
  std::string auth;         // "token" or "password" (always "token" for Plane)
  std::string base_url;     // the serialised origin, ending in "/"
  SecretString password;    // as entered, not trimmed
  SecretString token;       // trimmed
  std::string username;     // trimmed
  std::string verified_at;  // RFC 3339 UTC with milliseconds
  std::string workspace;    // Plane's workspace slug; "" for the others
};

// The stored text of `connection`, in a wiped buffer.
SecretString write_extension_connection(const ExtensionConnection& connection);

// The public summary of a stored text: {auth, base_url, username,
// verified_at, workspace}, each copied from the stored object whatever its
// JSON type, or null when the object lacks it; all five null when the text
// is not a JSON object. Never fails; the strings parsed on the way are wiped.
nlohmann::json extension_connection_summary(std::string_view saved_text);

}  // namespace tesmora::workspace::assistant::extensions
