/*
 * Encrypts a record into envelope text and decrypts it again, with the key kept in the credential
 * store and a SealedFile giving names, limits and errors. The sealing functions all end in
 * seal_with_key_rule, differing in who decides whether a key may be made and in whether they
 * return text or the envelope. Opening a path reads a bounded prefix and hands it to open_content.
 * Nothing here writes the file; the caller does that with the returned bytes.
 */
#include "crypto/sealed_file.hpp"

#include <array>
#include <span>
#include <system_error>

#include "platform/random.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/crypto_errors.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "platform/files.hpp"

namespace tesmora::crypto {

namespace {

// The application identifier the key services and labels start with.
constexpr std::string_view kApplicationId = "cz.tesmora.desktop";

// A 32-byte key in a buffer wiped when released.
class Key {
 public:
  // Copies as many bytes as it is given into a 32-byte array, so the caller must check the size
  // first, as open_content does.
  explicit Key(const SecretString& bytes) { std::copy(bytes.data(), bytes.data() + bytes.size(), bytes_.begin()); }
  Key() = default;
  // Not copyable, so the key does not spread into further buffers through this class.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { detail::wipe(bytes_.data(), bytes_.size()); }
  std::span<const std::uint8_t, kAes256KeyBytes> view() const { return bytes_; }
  std::span<std::uint8_t, kAes256KeyBytes> fill() { return bytes_; }
  // The raw key bytes, which may include zeros; the view is valid only while this Key lives.
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::array<std::uint8_t, kAes256KeyBytes> bytes_{};
};

// True when something (a file, a link, anything) stands at `path`, or when
// that cannot be told.
bool entry_may_exist(const std::filesystem::path& path) {
  std::error_code error;
  // Does not follow links, so a link whose target is gone still counts as an entry.
  const auto status = std::filesystem::symlink_status(path, error);
  if (!error) return status.type() != std::filesystem::file_type::not_found;
  // An absent path may be reported as an error too, and only that error means "nothing there". A
  // denied permission, for example, gives true, which forbids making a new key.
  return error != std::errc::no_such_file_or_directory;
}

Result<EncryptedEnvelope> seal_with_key_rule(platform::CredentialStore& credentials, const SealedFile& file,
                                             bool may_create_key, std::string_view plaintext);

}  // namespace

// The label is authenticated with every file, so changing its text would make files already sealed
// fail to open.
SealedFile bi_connection_file() {
  return SealedFile{
      .key_service = std::string(kApplicationId) + ".bi",
      .key_account = "connection-encryption-v1",
      .label = std::string(kApplicationId) + ".bi.connection.v1",
      .max_file_bytes = 65536,
      .other_members = json::UnknownMembers::refuse,
      .open_error = bi_connection_invalid(),
      .store_error = bi_connection_locked(),
      .file_error = bi_connection_io_failed(),
  };
}

SealedFile assistant_credentials_file(std::string key_account) {
  const Error vault_error = assistant_vault_error();
  return SealedFile{
      .key_service = std::string(kApplicationId) + ".assistant",
      .key_account = std::move(key_account),
      // The identifier without its last part ("cz.tesmora"), then owner,
      // file and version.
      .label = std::string(kApplicationId.substr(0, kApplicationId.rfind('.'))) + ".assistant.credentials.v1",
      .max_file_bytes = 262144,
      .other_members = json::UnknownMembers::skip,
      .open_error = vault_error,
      .store_error = vault_error,
      .file_error = io_error(),
  };
}

Result<std::string> seal_file(platform::CredentialStore& credentials, const SealedFile& file,
                              const std::filesystem::path& path, std::string_view plaintext) {
  auto envelope = seal_envelope(credentials, file, path, plaintext);
  if (!envelope) return fail(envelope.error());
  return write_encrypted_envelope(*envelope);
}

Result<std::string> seal_file_with_key_rule(platform::CredentialStore& credentials, const SealedFile& file,
                                            bool may_create_key, std::string_view plaintext) {
  auto envelope = seal_with_key_rule(credentials, file, may_create_key, plaintext);
  if (!envelope) return fail(envelope.error());
  return write_encrypted_envelope(*envelope);
}

Result<EncryptedEnvelope> seal_envelope(platform::CredentialStore& credentials, const SealedFile& file,
                                        const std::filesystem::path& path, std::string_view plaintext) {
  return seal_with_key_rule(credentials, file, !entry_may_exist(path), plaintext);
}

namespace {

// Fetches or makes the key, then seals under a new nonce. The load has three outcomes: a failed
// store, a working store without this key, and a key.
Result<EncryptedEnvelope> seal_with_key_rule(platform::CredentialStore& credentials, const SealedFile& file,
                                             bool may_create_key, std::string_view plaintext) {
  auto stored = credentials.load(file.key_service, file.key_account);
  if (!stored) return fail(file.store_error);
  Key key;
  if (!*stored) {
    if (!may_create_key) return fail(file.open_error);
    if (!platform::fill_secure_random(key.fill())) return fail(file.store_error);
    // If sealing fails after this, the key stays in the store and the next call takes the other
    // branch and uses it.
    if (!credentials.save(file.key_service, file.key_account, key.text())) return fail(file.store_error);
  } else {
    // Must come before the copy, which reads 32 bytes whatever the stored size.
    if ((*stored)->size() != kAes256KeyBytes) return fail(file.open_error);
    std::copy((*stored)->data(), (*stored)->data() + kAes256KeyBytes, key.fill().begin());
  }

  EncryptedEnvelope envelope{.version = kEnvelopeVersion, .nonce = {}, .ciphertext = {}};
  // The key is reused from one seal to the next, and GCM loses its protection when a nonce repeats
  // under one key, so a failed draw has to stop here.
  if (!platform::fill_secure_random(envelope.nonce)) return fail(file.store_error);
  auto sealed = aes256_gcm_seal(key.view(), envelope.nonce, file.label, plaintext);
  if (!sealed) return fail(file.file_error);
  envelope.ciphertext = std::move(*sealed);
  return envelope;
}

}  // namespace

Result<SecretString> open_content(platform::CredentialStore& credentials, const SealedFile& file,
                                  std::string_view content) {
  // Checked here as well as by the bounded read, because callers may pass content directly. For
  // the BI file 65536 bytes pass and 65537 do not.
  if (content.size() > file.max_file_bytes) return fail(file.open_error);
  auto envelope = read_encrypted_envelope(content, file.other_members);
  // Form and version are checked before the key is loaded, so a damaged file gives open_error even
  // while the store is locked.
  if (!envelope || envelope->version != kEnvelopeVersion) return fail(file.open_error);

  auto stored = credentials.load(file.key_service, file.key_account);
  if (!stored) return fail(file.store_error);
  // The store answered, but without a usable key: that is open_error, unlike the failed load
  // above. The size check also meets the precondition of Key.
  if (!*stored || (*stored)->size() != kAes256KeyBytes) return fail(file.open_error);
  const Key key(**stored);

  auto plaintext = aes256_gcm_open(key.view(), envelope->nonce, file.label, envelope->ciphertext);
  // Altered bytes, another key and another label look alike here; the cipher does not tell them
  // apart.
  if (!plaintext) return fail(file.open_error);
  return std::move(*plaintext);
}

Result<std::optional<SecretString>> open_file(platform::CredentialStore& credentials, const SealedFile& file,
                                              const std::filesystem::path& path) {
  // One byte over the limit tells a file that is too large.
  auto content = platform::read_file_prefix(path, file.max_file_bytes + 1);
  switch (content.status) {
    case platform::FilePrefix::Status::missing:
      // A missing file is a success without a value, distinct from a file that holds an empty
      // plaintext.
      return std::optional<SecretString>();
    case platform::FilePrefix::Status::failed:
      return fail(file.file_error);
    case platform::FilePrefix::Status::read:
      break;
  }
  auto plaintext = open_content(credentials, file, content.bytes);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  return std::optional<SecretString>(std::move(*plaintext));
}

}  // namespace tesmora::crypto
