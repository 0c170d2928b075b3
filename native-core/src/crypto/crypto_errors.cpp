/*
 * Builds the fixed errors, each a code with its user-facing text, that the SealedFile descriptions
 * carry and the sealing and opening code returns. The functions keep no state and take no input.
 */
#include "crypto/crypto_errors.hpp"

#include "crypto/sealed_file.hpp"

namespace tesmora::crypto {

Error bi_connection_invalid() {
  return Error::make("bi_vault_invalid",
                     "The saved BI connection could not be decrypted. Its file was preserved; "
                     "reconnect or forget it in BI settings.");
}

Error bi_connection_locked() {
  return Error::make("bi_vault_locked",
                     "Unlock your operating system credential store and try again. A local "
                     "encrypted store is required.");
}

Error bi_connection_io_failed() {
  return Error::make("bi_store_error", "Could not read or save the encrypted BI connection. Try again.");
}

// The assistant's file uses this one error both for content that does not open and for a
// credential store that fails.
Error assistant_vault_error() {
  return Error::make("assistant_vault",
                     "Unlock your operating system credential store to use saved cloud connections. "
                     "Credentials have no plaintext fallback.");
}

}  // namespace tesmora::crypto
