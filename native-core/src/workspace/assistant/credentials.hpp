// The assistant vault's plaintext record: the saved ChatGPT sign-ins, the
// one selected, the Hugging Face token and the extensions' saved
// connections.
//
// JSON form (written compact, members in this order, `connections` with its
// keys sorted):
//   {"accounts":[Account…],"selected":"<client_id>"|null,"hf_token":"…",
//    "connections":{"<space>:<service>":"<connection JSON as text>",…}}
// Read: an object whose members may come in any order; a missing member
// reads as empty (null `selected`); members of other names are skipped; a
// repeated member, or one of the wrong JSON type, makes the record
// unreadable.
//
// Every secret (tokens, connection texts, the plaintext itself) lives in a
// SecretString; copies are explicit (`clone`).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"
#include "workspace/assistant/account.hpp"

namespace tesmora::workspace::assistant {

struct AssistantCredentials {
  std::vector<Account> accounts;
  std::optional<std::string> selected;
  SecretString hf_token;
  std::map<std::string, SecretString, std::less<>> connections;

  // An independent deep copy; its secrets are wiped when it is released.
  AssistantCredentials clone() const;
  bool operator==(const AssistantCredentials&) const = default;
};

// The record's compact JSON text.
SecretString write_assistant_credentials_json(const AssistantCredentials& credentials);

// The record in `text`, or none when the text is not one; every string the
// parse produced is wiped before returning.
std::optional<AssistantCredentials> read_assistant_credentials_json(std::string_view text);

}  // namespace tesmora::workspace::assistant
