/*
 * Turns BI credentials into a JSON object of three strings and back. Reader and writer share one
 * key table, and both answer nothing rather than a partial record.
 */
#include "bi/credentials_record.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/secret_writer.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::bi {

namespace {

// The order matters: the reader's indexes 0 to 2 and the writer's fields array both follow it.
constexpr std::string_view kKeys[] = {"dashboard_url", "username", "password"};

}  // namespace

std::optional<BiCredentials> read_bi_credentials(std::string_view text) {
  auto value = json::parse_strict(text, 1);
  if (!value) return std::nullopt;
  std::optional<BiCredentials> record;
  // Exactly three members plus three successful lookups leave no room for an unknown key.
  if (value->is_object() && value->size() == std::size(kKeys)) {
    const auto field = [&](std::string_view key) -> const std::string* {
      const auto found = value->find(key);
      return found != value->end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* url = field(kKeys[0]);
    const std::string* username = field(kKeys[1]);
    const std::string* password = field(kKeys[2]);
    if (url && username && password) record = BiCredentials{*url, *username, SecretString(*password)};
  }
  // The parsed value's copy of the password goes the same way as ours.
  if (value->is_object()) {
    // Must follow the copy into record, because url, username and password point into value.
    // Objects refused above pass through here too.
    for (auto& member : value->items()) {
      if (member.value().is_string()) wipe_string(member.value().get_ref<std::string&>());
    }
  }
  return record;
}

std::optional<SecretString> write_bi_credentials(const BiCredentials& credentials) {
  const std::string_view fields[] = {credentials.dashboard_url, credentials.username,
                                     credentials.password.view()};
  SecretString text;
  text.append("{");
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    // A bad third field also discards the text built from the first two.
    if (!is_valid_utf8(fields[i])) return std::nullopt;
    if (i != 0) text.append(",");
    text.append("\"");
    text.append(kKeys[i]);
    text.append("\":");
    json::append_secret_json_string(text, fields[i]);
  }
  text.append("}");
  return text;
}

}  // namespace tesmora::bi
