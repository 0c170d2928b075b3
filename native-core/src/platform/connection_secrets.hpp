// The connection-secrets store of one workspace: the secrets that belong to
// a workspace (the saved Tavrimeno login, the phone relay's connection key)
// kept in the desktop's credential store and never in the workspace's files.
//
// Entries are bound to the workspace folder. The store key is the sha256_hex
// of the folder's canonical path (realpath; the path as given when it cannot
// be resolved), written as UTF-8 with U+FFFD for bytes that are not. An entry
// named N is the credential (service "cz.tesmora.desktop.connections",
// account "{store key}:N"). Two spellings of one folder (a symbolic link,
// "dir/./") therefore share their entries; two folders never do.
//
// Thread rule: the object holds no mutable state; any thread may call it.
// Operations on the same entry are ordered only by the credential store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "platform/credential_store.hpp"

namespace tesmora::platform {

inline constexpr std::string_view kConnectionSecretsService = "cz.tesmora.desktop.connections";
// The largest value stored or read back; 65,536 bytes themselves are allowed.
inline constexpr std::size_t kMaxConnectionSecretBytes = 65536;

class ConnectionSecrets {
 public:
  ConnectionSecrets(std::shared_ptr<CredentialStore> credentials, std::string store_key);

  // 64 lowercase hexadecimal digits.
  const std::string& store_key() const { return store_key_; }

  // The bytes stored under `entry`, or none when there is no such entry.
  // Error: credential_store (credential_store_error()) when the
  // store fails or holds more than kMaxConnectionSecretBytes.
  [[nodiscard]] Result<std::optional<SecretString>> get_connection_secret(std::string_view entry) const;

  // Stores `value` under `entry`, replacing any earlier value. A value longer
  // than kMaxConnectionSecretBytes is refused with credential_store before
  // the credential store is touched; the earlier value then stays.
  [[nodiscard]] Result<void> set_connection_secret(std::string_view entry, std::string_view value) const;

  // Removes `entry`; an entry that does not exist counts as removed.
  // Error: credential_store.
  [[nodiscard]] Result<void> delete_connection_secret(std::string_view entry) const;

  // The credential's account name of `entry`, for owners that keep the key
  // of a sealed file as one of this store's entries.
  std::string connection_secret_entry(std::string_view entry) const;
  // The credential store behind the entries.
  CredentialStore& credential_store() const { return *credentials_; }

 private:

  // Constant after construction.
  const std::shared_ptr<CredentialStore> credentials_;
  const std::string store_key_;
};

// The store key of `data_folder` (see the file comment).
std::string connection_secrets_key(const std::filesystem::path& data_folder);

// The connection-secrets store of the workspace in `data_folder`. Cannot
// fail. Ask for it once the folder exists: the key of a folder that does not
// exist yet is the key of the path as given.
std::shared_ptr<const ConnectionSecrets> secret_store_for(std::shared_ptr<CredentialStore> credentials,
                                                          const std::filesystem::path& data_folder);

}  // namespace tesmora::platform
