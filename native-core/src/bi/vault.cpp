#include "bi/vault.hpp"

#include <system_error>

#include "bi/credentials_record.hpp"
#include "bi/errors.hpp"
#include "core/hex.hpp"
#include "crypto/sealed_file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace tesmora::bi {

namespace {

constexpr std::string_view kVaultFile = "connection.v1.enc";
constexpr std::string_view kLockFile = "connection.lock";

// Fails for a symbolic link at `path` or an entry whose metadata cannot be
// read; a missing entry passes. The entry itself is examined, never what a
// link points to. Opens made after this use O_NOFOLLOW as well, so a link
// put there meanwhile still fails.
Result<void> refuse_symlink(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (error || status.type() == std::filesystem::file_type::symlink) return fail(bi_store_error());
  return {};
}

// True when something stands at `path` or that cannot be told.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return status.type() != std::filesystem::file_type::not_found;
}

Result<platform::FileLock> lock_bi_vault(const BiStore& store) {
  const auto path = store.folder / kLockFile;
  if (auto checked = refuse_symlink(path); !checked) return fail(checked.error());
  auto lock = platform::try_lock_file(path);
  if (!lock) return fail(lock.error() == platform::LockFailure::busy ? bi_busy() : bi_store_error());
  return std::move(*lock);
}

}  // namespace

Result<BiStore> open_bi_store(const std::filesystem::path& folder,
                              std::shared_ptr<platform::CredentialStore> credentials) {
  if (auto checked = refuse_symlink(folder); !checked) return fail(checked.error());
  if (!platform::make_private_folder(folder)) return fail(bi_store_error());
  if (!credentials) credentials = platform::make_secret_service_store();
  return BiStore{folder, std::move(credentials)};
}

Result<std::optional<BiCredentials>> load_bi_connection(const BiStore& store) {
  auto lock = lock_bi_vault(store);
  if (!lock) return fail(lock.error());
  const auto path = store.folder / kVaultFile;
  if (auto checked = refuse_symlink(path); !checked) return fail(checked.error());
  auto plaintext = crypto::open_file(*store.credentials, crypto::bi_connection_file(), path);
  if (!plaintext) return fail(plaintext.error());
  if (!*plaintext) return std::optional<BiCredentials>();
  auto record = read_bi_credentials((*plaintext)->view());
  if (!record) return fail(bi_vault_invalid());
  if (auto checked = check_bi_credentials(*record); !checked) return fail(checked.error());
  return record;
}

Result<void> save_bi_connection(const BiStore& store, const BiCredentials& credentials) {
  if (auto checked = check_bi_credentials(credentials); !checked) return fail(checked.error());
  auto lock = lock_bi_vault(store);
  if (!lock) return fail(lock.error());
  const auto path = store.folder / kVaultFile;
  if (auto checked = refuse_symlink(path); !checked) return fail(checked.error());

  auto plaintext = write_bi_credentials(credentials);
  if (!plaintext) return fail(bi_store_error());
  const auto file = crypto::bi_connection_file();
  auto envelope = crypto::seal_envelope(*store.credentials, file, path, plaintext->view());
  if (!envelope) return fail(envelope.error());
  const std::string text = crypto::write_encrypted_envelope(*envelope);
  // A file that loading would refuse is never written: the old connection
  // stays readable instead.
  if (text.size() > file.max_file_bytes) return fail(bi_store_error());

  const auto temporary = store.folder / (".connection-" + hex_lower(envelope->nonce) + ".tmp");
  // replace_file_through removes its temporary file on every failure.
  if (!replace_file_through(temporary, path, text)) return fail(bi_store_error());
  return {};
}

Result<void> delete_bi_connection(const BiStore& store) {
  auto lock = lock_bi_vault(store);
  if (!lock) return fail(lock.error());
  const auto path = store.folder / kVaultFile;
  if (auto checked = refuse_symlink(path); !checked) return fail(checked.error());
  if (!entry_exists(path)) return {};
  const auto file = crypto::bi_connection_file();
  if (!store.credentials->remove(file.key_service, file.key_account)) return fail(bi_vault_locked());
  std::error_code error;
  std::filesystem::remove(path, error);  // a file already gone is no error
  if (error) return fail(bi_store_error());
  return {};
}

Result<std::optional<BiCredentials>> load_saved_bi_connection(const BiStore& store) {
  try {
    return load_bi_connection(store);
  } catch (...) {
    return fail(bi_store_error());
  }
}

Result<void> forget_bi_connection(const BiStore& store) {
  try {
    return delete_bi_connection(store);
  } catch (...) {
    return fail(bi_store_error());
  }
}

}  // namespace tesmora::bi
