/*
 * Converts the credentials record to and from its JSON text. Writing appends piece by piece
 * straight into a SecretString, so no ordinary string holds the whole plaintext. Reading parses
 * strictly, copies the values into a fresh record and then wipes the parsed document. A record is
 * returned complete or not at all.
 */
#include <nlohmann/json.hpp>

#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/credentials.hpp"

namespace tesmora::workspace::assistant {

namespace {

using tavrimeno::detail::append_json_string;

// Leaves a default in place for each absent member and gives up at the first wrong type or
// unreadable account, dropping what was collected so far.
std::optional<AssistantCredentials> credentials_from(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  AssistantCredentials credentials;
  if (const auto accounts = value.find("accounts"); accounts != value.end()) {
    if (!accounts->is_array()) return std::nullopt;
    for (const auto& element : *accounts) {
      auto account = Account::deserialize(element);
      if (!account) return std::nullopt;
      credentials.accounts.push_back(std::move(*account));
    }
  }
  // Text sets the selection and null leaves it unset, as an absent member does. The id is not
  // compared with the accounts here.
  if (const auto selected = value.find("selected"); selected != value.end()) {
    if (selected->is_string()) {
      credentials.selected = selected->get_ref<const std::string&>();
    } else if (!selected->is_null()) {
      return std::nullopt;
    }
  }
  if (const auto token = value.find("hf_token"); token != value.end()) {
    if (!token->is_string()) return std::nullopt;
    credentials.hf_token = SecretString(token->get_ref<const std::string&>());
  }
  if (const auto connections = value.find("connections"); connections != value.end()) {
    if (!connections->is_object()) return std::nullopt;
    for (const auto& [key, text] : connections->items()) {
      if (!text.is_string()) return std::nullopt;
      credentials.connections.emplace(key, SecretString(text.get_ref<const std::string&>()));
    }
  }
  return credentials;
}

}  // namespace

// Copies member by member because a SecretString is duplicated only through an explicit clone,
// which the map's values need one by one.
AssistantCredentials AssistantCredentials::clone() const {
  AssistantCredentials copy;
  copy.accounts = copy_accounts(accounts);
  copy.selected = selected;
  copy.hf_token = hf_token.clone();
  for (const auto& [key, text] : connections) copy.connections.emplace(key, text.clone());
  return copy;
}

// An empty record becomes {"accounts":[],"selected":null,"hf_token":"","connections":{}}.
SecretString write_assistant_credentials_json(const AssistantCredentials& credentials) {
  SecretString out("{\"accounts\":[");
  for (std::size_t i = 0; i < credentials.accounts.size(); ++i) {
    if (i != 0) out.append(",");
    credentials.accounts[i].serialize(out);
  }
  out.append("],\"selected\":");
  if (credentials.selected) {
    append_json_string(out, *credentials.selected);
  } else {
    out.append("null");
  }
  out.append(",\"hf_token\":");
  append_json_string(out, credentials.hf_token.view());
  out.append(",\"connections\":{");
  bool first = true;
  for (const auto& [key, text] : credentials.connections) {  // std::map: sorted keys
    if (!first) out.append(",");
    first = false;
    append_json_string(out, key);
    out.append(":");
    append_json_string(out, text.view());
  }
  out.append("}}");
  return out;
}

std::optional<AssistantCredentials> read_assistant_credentials_json(std::string_view text) {
  auto document = tavrimeno::detail::parse_strict_json(text);
  if (!document) return std::nullopt;
  auto credentials = credentials_from(*document);
  // Must follow credentials_from, which copies the strings out of the document. It also runs when
  // that returned none, so a rejected record leaves no parsed secrets behind.
  tavrimeno::detail::wipe_json_strings(*document);
  return credentials;
}

}  // namespace tesmora::workspace::assistant
