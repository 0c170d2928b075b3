/*
 * Each operation combines the workspace's store key with an entry name and passes the result to
 * the credential store under one fixed service name. Store failures and oversized values come back
 * as the same error, so callers cannot tell them apart. secret_store_for derives the key once,
 * when the object is built.
 */
#include "platform/connection_secrets.hpp"

#include <system_error>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace tesmora::platform {

ConnectionSecrets::ConnectionSecrets(std::shared_ptr<CredentialStore> credentials, std::string store_key)
    : credentials_(std::move(credentials)), store_key_(std::move(store_key)) {}

// Key "ab12" and entry "login" give "ab12:login". Hexadecimal keys contain no colon, so the first
// colon ends the key whatever the entry contains.
std::string ConnectionSecrets::connection_secret_entry(std::string_view entry) const {
  std::string account = store_key_;
  account += ':';
  account += entry;
  return account;
}

Result<std::optional<SecretString>> ConnectionSecrets::get_connection_secret(std::string_view entry) const {
  auto value = credentials_->load(kConnectionSecretsService, connection_secret_entry(entry));
  if (!value) return fail(credential_store_error());
  // An oversized value is dropped (and wiped with it) unread.
  if (*value && (*value)->size() > kMaxConnectionSecretBytes) return fail(credential_store_error());
  // A missing entry skips the size check and returns as an empty optional, not as an error.
  return value;
}

Result<void> ConnectionSecrets::set_connection_secret(std::string_view entry, std::string_view value) const {
  if (value.size() > kMaxConnectionSecretBytes) return fail(credential_store_error());
  if (!credentials_->save(kConnectionSecretsService, connection_secret_entry(entry), value))
    return fail(credential_store_error());
  return {};
}

Result<void> ConnectionSecrets::delete_connection_secret(std::string_view entry) const {
  if (!credentials_->remove(kConnectionSecretsService, connection_secret_entry(entry)))
    return fail(credential_store_error());
  return {};
}

std::string connection_secrets_key(const std::filesystem::path& data_folder) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(data_folder, error);
  // On error `canonical` is empty; hashing it would give all unresolvable folders one shared key.
  const auto& path = error ? data_folder : canonical;
  return sha256_hex(to_utf8_lossy(path.native()));
}

std::shared_ptr<const ConnectionSecrets> secret_store_for(std::shared_ptr<CredentialStore> credentials,
                                                          const std::filesystem::path& data_folder) {
  return std::make_shared<const ConnectionSecrets>(std::move(credentials), connection_secrets_key(data_folder));
}

}  // namespace tesmora::platform
