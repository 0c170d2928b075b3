// Sealing a record into an encrypted envelope file and opening it again,
// under a 32-byte key that lives only in the credential store.
//
// Sealing (the bytes an owner then writes atomically, under its lock):
//   1. look up the file's key; when there is none, make one only if the file
//      does not exist (32 random bytes, stored before use). A missing key
//      beside an existing file is refused, so a file whose key was lost is
//      never overwritten under a new one; a stored key that is not 32 bytes
//      is refused too;
//   2. draw a fresh 12-byte nonce (every seal draws a new one);
//   3. AES-256-GCM with the file's label as associated data;
//   4. the envelope {version 1, nonce, ciphertext} as compact JSON.
// Opening:
//   1. read at most the file's limit plus one byte; a larger file is refused
//      before anything is parsed; a missing file is "nothing saved";
//   2. read the envelope by the file's rules; the version must be 1;
//   3. look up the key (never created here); it must be 32 bytes;
//   4. decrypt and verify the tag under the same label.
// Neither ever changes or removes the file or the key. Keys and plaintext
// are held in wiped buffers.
//
// Errors (each file names its own): `open_error` for content that cannot be
// opened (too large, not an envelope, wrong version, missing or wrong key, a
// tag that does not verify) and for sealing beside a file whose key is
// missing or wrong; `store_error` when the credential store cannot be read
// or written or no random bytes can be drawn; `file_error` when the file
// cannot be read, or the cipher itself fails while sealing. Callers turn an
// unreadable plaintext into `open_error` themselves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "json/record.hpp"
#include "platform/credential_store.hpp"

namespace tesmora::crypto {

// The parameters in which the sealed files differ.
struct SealedFile {
  // The key's credential-store entry.
  std::string key_service;
  std::string key_account;
  // The associated data: fixed ASCII text naming the owner, file and format.
  std::string label;
  // The largest file that is opened.
  std::size_t max_file_bytes = 0;
  // What the envelope reader does with members other than the three.
  json::UnknownMembers other_members = json::UnknownMembers::refuse;
  Error open_error;
  Error store_error;
  Error file_error;
};

// connection.v1.enc of the BI store: key "cz.tesmora.desktop.bi" /
// "connection-encryption-v1", 65,536 bytes, other members refused,
// bi_vault_invalid / bi_vault_locked / bi_store_error.
SealedFile bi_connection_file();

// credentials.v1.enc of the assistant vault: key "cz.tesmora.desktop.assistant"
// / `key_account` (the vault's key entry), 262,144 bytes, other members
// skipped, assistant_vault for the first two errors and io_error for the
// third.
SealedFile assistant_credentials_file(std::string key_account);

// "assistant_vault": the assistant's credentials cannot be opened because the
// credential store is locked or missing; there is no plaintext fallback.
Error assistant_vault_error();

// The bytes of `file` (the envelope's compact JSON) sealing `plaintext`.
// Whether `path` exists decides whether a missing key may be created; an
// entry that cannot be examined counts as existing.
[[nodiscard]] Result<std::string> seal_file(platform::CredentialStore& credentials, const SealedFile& file,
                                            const std::filesystem::path& path, std::string_view plaintext);

// seal_file for an owner that knows better than the file's existence
// whether a missing key may be made: one whose file held a plain record
// from before sealing (nothing to lose), passing true.
[[nodiscard]] Result<std::string> seal_file_with_key_rule(platform::CredentialStore& credentials,
                                                          const SealedFile& file, bool may_create_key, std::string_view plaintext);

// seal_file's envelope itself, for an owner that names its temporary file
// after the nonce. write_encrypted_envelope gives the bytes.
[[nodiscard]] Result<EncryptedEnvelope> seal_envelope(platform::CredentialStore& credentials, const SealedFile& file,
                                                      const std::filesystem::path& path, std::string_view plaintext);

// The plaintext sealed in the file at `path`, or none when there is no file.
[[nodiscard]] Result<std::optional<SecretString>> open_file(platform::CredentialStore& credentials,
                                                            const SealedFile& file,
                                                            const std::filesystem::path& path);

// open_file on content already read by the caller (the size limit applies
// all the same).
[[nodiscard]] Result<SecretString> open_content(platform::CredentialStore& credentials, const SealedFile& file,
                                                std::string_view content);

}  // namespace tesmora::crypto
