/*
 * Converts an assistant account to and from its JSON record and makes field-by-field copies of
 * accounts. Writing and reading share one key table, so a position in it is also the position in
 * the array form. Reading first gathers pointers to the eight values, then checks the kind of
 * each, and copies text out only after that, so a bad record gives none and not a half-filled
 * account.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "tavrimeno/record_json.hpp"
#include "workspace/assistant/account.hpp"

namespace tesmora::workspace::assistant {

namespace {

using tavrimeno::detail::append_json_string;

constexpr std::size_t kFields = 8;
// The keys in wire order; also the order of the array form.
constexpr std::array<std::string_view, kFields> kKeys = {
    "client_id", "subject", "email", "access_token", "refresh_token", "id_token", "expires_at", "scopes"};
// Position of the one numeric field in kKeys. If the keys are reordered, this index, the texts in
// serialize and the initialiser in deserialize must move with them.
constexpr std::size_t kExpiresAt = 6;

// The eight values in wire order, or none when one is missing or repeated.
std::optional<std::array<const nlohmann::json*, kFields>> fields_of(const nlohmann::json& value) {
  // The pointers borrow from `value` and hold only while it is alive and unchanged.
  std::array<const nlohmann::json*, kFields> fields{};
  if (value.is_array()) {
    // An array carries no names, so its length is all that can be checked here: seven or nine
    // values give none, and swapped texts would go unnoticed.
    if (value.size() != kFields) return std::nullopt;
    for (std::size_t i = 0; i < kFields; ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object()) return std::nullopt;
  // A parsed object holds each key once (the strict reader refuses a repeated key).
  for (std::size_t i = 0; i < kFields; ++i) {
    const nlohmann::json* found = find_json_member(value, kKeys[i]);
    if (found == nullptr) return std::nullopt;
    fields[i] = found;
  }
  return fields;
}

// get_ref throws when the value is not a string, so this may be called only after the kind check
// in deserialize.
const std::string& text_of(const nlohmann::json* value) { return value->get_ref<const std::string&>(); }

}  // namespace

Account Account::clone() const {
  return Account{client_id,          subject,    email,   access_token.clone(), refresh_token.clone(),
                 id_token.clone(),   expires_at, scopes};
}

void Account::serialize(SecretString& out) const {
  // Slot 6 is an empty filler that keeps the indexes in step with kKeys; the loop never reads it,
  // because expires_at is written as a bare number.
  const std::array<std::string_view, kFields> texts = {
      client_id, subject, email, access_token.view(), refresh_token.view(), id_token.view(), {}, scopes};
  out.append("{");
  for (std::size_t i = 0; i < kFields; ++i) {
    if (i != 0) out.append(",");
    out.append("\"");
    out.append(kKeys[i]);
    out.append("\":");
    if (i == kExpiresAt) {
      out.append(std::to_string(expires_at));
    } else {
      append_json_string(out, texts[i]);
    }
  }
  out.append("}");
}

std::optional<Account> Account::deserialize(const nlohmann::json& value) {
  const auto fields = fields_of(value);
  if (!fields) return std::nullopt;
  for (std::size_t i = 0; i < kFields; ++i) {
    const nlohmann::json& field = *(*fields)[i];
    // Integers without sign only: -1 is number_integer, 1.5 and 1e0 are
    // number_float, and an integer beyond 64 bits reads as a float.
    const bool ok = i == kExpiresAt ? field.is_number_unsigned() : field.is_string();
    if (!ok) return std::nullopt;
  }
  const auto& f = *fields;
  return Account{text_of(f[0]),
                 text_of(f[1]),
                 text_of(f[2]),
                 SecretString(text_of(f[3])),
                 SecretString(text_of(f[4])),
                 SecretString(text_of(f[5])),
                 f[kExpiresAt]->get<std::uint64_t>(),
                 text_of(f[7])};
}

std::vector<Account> copy_accounts(const std::vector<Account>& accounts) {
  std::vector<Account> copies;
  copies.reserve(accounts.size());
  for (const auto& account : accounts) copies.push_back(account.clone());
  return copies;
}

std::optional<Account> copy_optional_account(const std::vector<Account>& accounts,
                                             const std::optional<std::string>& selected) {
  if (!selected) return std::nullopt;
  for (const auto& account : accounts) {
    if (account.client_id == *selected) return account.clone();
  }
  return std::nullopt;
}

}  // namespace tesmora::workspace::assistant
