// The BI connection vault: the one saved Superset connection, sealed in
// connection.v1.enc in the BI folder under a key kept only in the
// credential store, with connection.lock keeping two operations (of this or
// another process) from running at once.
//
// Files in the BI folder (created 0700; files 0600):
//   connection.v1.enc   the sealed record (crypto/sealed_file.hpp, the BI
//                       connection file: {"version":1,"nonce":[…],
//                       "ciphertext":[…]}), at most 65,536 bytes
//   connection.lock     only its flock is used, never its content
//   .connection-<24 hex digits>.tmp
//                       one save's temporary file, named after its nonce
//
// States: empty (no file), saved (file and 32-byte key), damaged (a file
// that does not open). A save reuses the key or makes one when neither key
// nor file exists; it never overwrites a file whose key is missing. A delete
// removes the key only when a file was there. The file is only ever replaced
// whole by a rename, so a crash leaves the old file or the new one.
//
// The operations are synchronous and block on the file system and the
// credential store: callers run them on a worker thread. Each takes the
// lock from its first file access to its end and answers bi_busy at once
// when someone else holds it. Errors are values; none is retried.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "bi/dashboard.hpp"
#include "core/error.hpp"
#include "platform/credential_store.hpp"

namespace tesmora::bi {

// An opened vault; never changed after open_bi_store.
struct BiStore {
  std::filesystem::path folder;
  std::shared_ptr<platform::CredentialStore> credentials;
};

// Prepares `folder` (created with its parents) and answers its store, which
// keeps its key in `credentials` (the Secret Service when none is given).
// A folder that is a symbolic link or not owned by this user is refused.
// Error: bi_store_error.
[[nodiscard]] Result<BiStore> open_bi_store(const std::filesystem::path& folder,
                                            std::shared_ptr<platform::CredentialStore> credentials = nullptr);

// The saved connection, or none when nothing is saved (only connection.lock
// is created then). Errors: bi_busy; bi_store_error (a link in place of a
// file, an unreadable file); bi_vault_invalid (a file over 65,536 bytes, not
// an envelope, version not 1, a key missing or not 32 bytes, a seal that
// does not open, a plaintext that is not a record); bi_vault_locked (the
// credential store); bi_url_invalid and bi_credentials_required for a
// record that breaks the rules. No error changes the file or the key.
[[nodiscard]] Result<std::optional<BiCredentials>> load_bi_connection(const BiStore& store);

// Checks `credentials` (bi_url_invalid, bi_credentials_required: nothing
// touched), then replaces the saved connection. Errors: bi_busy;
// bi_vault_invalid (a file without its key, a key not 32 bytes: nothing
// written); bi_vault_locked (credential store, random source);
// bi_store_error (a link in place of a file, a record whose sealed file
// would pass 65,536 bytes, a failed write or rename: the old file stays and
// the temporary file is removed). A key made by this save stays in the
// credential store when a later step fails.
[[nodiscard]] Result<void> save_bi_connection(const BiStore& store, const BiCredentials& credentials);

// Removes the saved connection and its key; nothing saved is a success that
// leaves the key as it is. Errors: bi_busy; bi_vault_locked (the key could
// not be removed: the file stays); bi_store_error.
[[nodiscard]] Result<void> delete_bi_connection(const BiStore& store);

// load_bi_connection and delete_bi_connection for callers on the worker
// threads of the commands: the same answers, with bi_store_error for an
// exception escaping the file work.
[[nodiscard]] Result<std::optional<BiCredentials>> load_saved_bi_connection(const BiStore& store);
[[nodiscard]] Result<void> forget_bi_connection(const BiStore& store);

}  // namespace tesmora::bi
