// The assistant vault of one workspace: the folder "assistant" of the data
// folder holding
//   credentials.v1.enc       the sealed AssistantCredentials (at most
//                            262,144 bytes; see crypto/sealed_file.hpp)
//   credentials.lock         held with an exclusive flock while a read or a
//                            save runs; created empty, never written
//   credentials-<id>.tmp     a save's temporary file, renamed over the vault
// and a 32-byte key in the credential store under the service
// "cz.tesmora.desktop.assistant" and the vault's key entry.
//
// Safe forms: the folder is made 0700 and every file 0600; a folder, lock or
// vault file that is a symbolic link is refused before anything is created
// through it.
//
// The blocking operations below run on the caller's thread. Errors:
// `assistant_vault` for every fault of the vault itself (a link, a file too
// large or unreadable as an envelope, a missing or wrong key, a seal that
// does not open, a plaintext that is not the record, an exception escaping
// the work), `assistant_busy` when the lock file is held, `io_error` for
// plain file faults, `random_unavailable` when no temporary name can be
// drawn. No failure changes the vault file or the key.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/file_lock.hpp"
#include "workspace/assistant/credentials.hpp"

namespace tesmora::platform {
class CredentialStore;
}

namespace tesmora::crypto {
Error assistant_vault_error();  // crypto/sealed_file.hpp
}

namespace tesmora::workspace::assistant {

struct AssistantVault {
  std::filesystem::path folder;
  // 64 lowercase hexadecimal digits: SHA-256 of the folder's path as joined
  // (not resolved), as UTF-8 with U+FFFD for bytes that are not.
  std::string key_entry;
  std::shared_ptr<platform::CredentialStore> credential_store;
};

inline constexpr const char* kVaultFileName = "credentials.v1.enc";
inline constexpr const char* kVaultLockName = "credentials.lock";

// "assistant_vault": the credential store is locked or missing.
using crypto::assistant_vault_error;
Error assistant_busy_error();

// The handle of the vault in `folder`; touches nothing on disk.
AssistantVault open_assistant_vault(std::filesystem::path folder,
                                    std::shared_ptr<platform::CredentialStore> credential_store);

// Refuses `path` when it is a symbolic link (examined without following
// it); a path that cannot be examined (normally: missing) passes.
[[nodiscard]] Result<void> refuse_linked_vault_path(const std::filesystem::path& path);

// Creates the folder when needed and takes credentials.lock without waiting.
[[nodiscard]] Result<platform::FileLock> lock_assistant_vault(const std::filesystem::path& folder);

// The record in the vault; the empty record when there is no vault file (no
// key is looked up then).
[[nodiscard]] Result<AssistantCredentials> load_assistant_vault(const AssistantVault& vault);

// Seals `credentials` under a fresh nonce and replaces the vault file. The
// key is created only when no vault file exists. Any failure after the
// temporary file exists removes it.
[[nodiscard]] Result<void> store_assistant_vault(const AssistantVault& vault,
                                                 const AssistantCredentials& credentials);

}  // namespace tesmora::workspace::assistant
