#include "workspace/assistant/vault.hpp"

#include <system_error>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "crypto/sealed_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/credential_store.hpp"
#include "platform/no_follow.hpp"
#include "platform/random.hpp"

// Reading: lock, refuse a linked vault file, open the sealed file (a
// missing file is the empty record and needs no key), parse the plaintext,
// release the lock. Saving: lock, refuse a linked vault file, seal (the key
// may be created only while no vault file exists), write the envelope to
// "credentials-<id>.tmp" and rename it over the vault file, release the
// lock. The lock is released on every path by the FileLock going away.

namespace tesmora::workspace::assistant {

namespace {

// Runs vault work; an exception escaping it is the vault's own error.
template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return fail(assistant_vault_error());
  }
}

}  // namespace

AssistantVault open_assistant_vault(std::filesystem::path folder,
                                    std::shared_ptr<platform::CredentialStore> credential_store) {
  std::string key_entry = sha256_hex(to_utf8_lossy(folder.native()));
  return AssistantVault{std::move(folder), std::move(key_entry), std::move(credential_store)};
}

Result<void> refuse_linked_vault_path(const std::filesystem::path& path) {
  if (platform::entry_type_no_follow(path) == platform::EntryType::symlink) return fail(assistant_vault_error());
  return {};
}

Result<platform::FileLock> lock_assistant_vault(const std::filesystem::path& folder) {
  if (auto refused = refuse_linked_vault_path(folder); !refused) return fail(refused.error());
  std::error_code error;
  const bool created = std::filesystem::create_directories(folder, error);
  if (error) return fail(io_error());
  if (created) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    if (error) return fail(io_error());
  }
  // One attempt: a held lock is refused at once. A link in place of the
  // lock file is refused before and during the open (O_NOFOLLOW).
  auto lock = platform::lock_file_no_follow(folder / kVaultLockName, {.attempts = 1, .pause = {}});
  if (!lock) {
    switch (lock.error()) {
      case platform::NoFollowLockFailure::link:
        return fail(assistant_vault_error());
      case platform::NoFollowLockFailure::open_failed:
        return fail(io_error());
      case platform::NoFollowLockFailure::lock_failed:
      case platform::NoFollowLockFailure::held:
        break;
    }
    return fail(assistant_busy_error());
  }
  return std::move(*lock);
}

Result<AssistantCredentials> load_assistant_vault(const AssistantVault& vault) {
  return guarded([&]() -> Result<AssistantCredentials> {
    auto lock = lock_assistant_vault(vault.folder);
    if (!lock) return fail(lock.error());
    const auto path = vault.folder / kVaultFileName;
    if (auto refused = refuse_linked_vault_path(path); !refused) return fail(refused.error());
    auto plaintext =
        crypto::open_file(*vault.credential_store, crypto::assistant_credentials_file(vault.key_entry), path);
    if (!plaintext) return fail(plaintext.error());
    if (!*plaintext) return AssistantCredentials{};
    auto credentials = read_assistant_credentials_json((*plaintext)->view());
    if (!credentials) return fail(assistant_vault_error());
    return std::move(*credentials);
  });
}

Result<void> store_assistant_vault(const AssistantVault& vault, const AssistantCredentials& credentials) {
  return guarded([&]() -> Result<void> {
    auto lock = lock_assistant_vault(vault.folder);
    if (!lock) return fail(lock.error());
    const auto path = vault.folder / kVaultFileName;
    if (auto refused = refuse_linked_vault_path(path); !refused) return fail(refused.error());
    const SecretString plaintext = write_assistant_credentials_json(credentials);
    auto envelope = crypto::seal_file(*vault.credential_store,
                                      crypto::assistant_credentials_file(vault.key_entry), path, plaintext.view());
    if (!envelope) return fail(envelope.error());
    auto id = random_id();
    if (!id) return fail(id.error());
    return replace_file_through(vault.folder / ("credentials-" + *id + ".tmp"), path, *envelope);
  });
}

}  // namespace tesmora::workspace::assistant
