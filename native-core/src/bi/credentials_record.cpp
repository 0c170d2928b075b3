#include "bi/credentials_record.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::bi {

namespace {

constexpr std::string_view kKeys[] = {"dashboard_url", "username", "password"};

// append_json_string's escaping, written into a wiped buffer: nlohmann's
// serializer makes copies of its own that would keep the password in freed
// memory.
void append_escaped(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\"");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (byte < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
          out.append(std::string_view(escape, sizeof escape));
        } else {
          out.append(std::string_view(&c, 1));
        }
    }
  }
  out.append("\"");
}

}  // namespace

std::optional<BiCredentials> read_bi_credentials(std::string_view text) {
  auto value = json::parse_strict(text, 1);
  if (!value) return std::nullopt;
  std::optional<BiCredentials> record;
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
    if (!is_valid_utf8(fields[i])) return std::nullopt;
    if (i != 0) text.append(",");
    text.append("\"");
    text.append(kKeys[i]);
    text.append("\":");
    append_escaped(text, fields[i]);
  }
  text.append("}");
  return text;
}

}  // namespace tesmora::bi
