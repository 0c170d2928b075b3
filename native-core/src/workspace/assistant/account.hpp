// One ChatGPT sign-in kept in the assistant vault: the OAuth client the
// tokens were issued to, the signed-in identity, the three tokens, when the
// access token runs out and the granted scopes.
//
// JSON form (written): one object with exactly these keys in this order:
//   {"client_id":…,"subject":…,"email":…,"access_token":…,"refresh_token":…,
//    "id_token":…,"expires_at":<unsigned integer>,"scopes":…}
// Read: that object with the keys in any order (each exactly once, all eight
// required, other keys skipped), or an array of exactly the eight values in
// that order. Texts must be JSON strings (empty allowed); `expires_at` an
// integer 0 to 2^64-1 without fraction or exponent.
//
// The tokens live in SecretString buffers, wiped when released; copies are
// explicit (`clone`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/secret.hpp"

namespace tesmora::workspace::assistant {

struct Account {
  std::string client_id;
  std::string subject;
  std::string email;
  SecretString access_token;
  SecretString refresh_token;
  SecretString id_token;
  std::uint64_t expires_at = 0;
  std::string scopes;

  Account clone() const;
  bool operator==(const Account&) const = default;

  // Appends the JSON object above to `out`.
  void serialize(SecretString& out) const;
  // The account held by `value` (one element of a parsed vault record), or
  // none when it breaks a rule above.
  static std::optional<Account> deserialize(const nlohmann::json& value);
};

// A field-by-field copy of every account, in order.
std::vector<Account> copy_accounts(const std::vector<Account>& accounts);

// A copy of the first account whose client_id equals `selected`; none when
// nothing is selected or nothing matches.
std::optional<Account> copy_optional_account(const std::vector<Account>& accounts,
                                             const std::optional<std::string>& selected);

}  // namespace tesmora::workspace::assistant
