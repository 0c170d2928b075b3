/*
 * Writes a service connection as the compact JSON text kept in the vault, and reads such a text
 * back into a summary without its secrets. The writer builds the text directly in a SecretString.
 */
#include "workspace/assistant/extensions/connection.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/extensions/service_rules.hpp"

namespace tesmora::workspace::assistant::extensions {

SecretString write_extension_connection(const ExtensionConnection& connection) {
  // The views borrow from connection, which outlives this array, so no secret is copied into plain
  // strings.
  const std::array<std::pair<std::string_view, std::string_view>, 7> members = {{
      {"auth", connection.auth},
      {"base_url", connection.base_url},
      {"password", connection.password.view()},
      {"token", connection.token.view()},
      {"username", connection.username},
      {"verified_at", connection.verified_at},
      {"workspace", connection.workspace},
  }};
  SecretString text("{");
  for (const auto& [name, value] : members) {
    // The text is one byte long, just the brace, before the first member, so that member gets no
    // comma.
    if (text.size() > 1) text.append(",");
    tavrimeno::detail::append_json_string(text, name);
    text.append(":");
    tavrimeno::detail::append_json_string(text, value);
  }
  text.append("}");
  return text;
}

nlohmann::json extension_connection_summary(std::string_view saved_text) {
  std::optional<nlohmann::json> saved = json::parse_lenient(saved_text, kMaxServiceJsonDepth);
  nlohmann::json summary = nlohmann::json::object();
  // Token and password are left out on purpose of this list. If the text cannot be parsed, all
  // five names are still present, each null.
  for (const char* name : {"auth", "base_url", "username", "verified_at", "workspace"}) {
    summary[name] = saved ? member_or_null(*saved, name) : nlohmann::json(nullptr);
  }
  if (saved) tavrimeno::detail::wipe_json_strings(*saved);
  return summary;
}

}  // namespace tesmora::workspace::assistant::extensions
