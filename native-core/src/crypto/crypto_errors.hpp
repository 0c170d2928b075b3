// The errors of the encrypted files of the BI connection, one function per
// error, so each message is written once, byte for byte. The assistant
// vault's error is declared in crypto/sealed_file.hpp and written here too.
#pragma once

#include "core/error.hpp"

namespace tesmora::crypto {

// "bi_vault_invalid": the saved BI connection does not decrypt; its file is kept.
Error bi_connection_invalid();
// "bi_vault_locked": the credential store holding the BI key is locked or missing.
Error bi_connection_locked();
// "bi_store_error": the BI connection file cannot be read or written.
Error bi_connection_io_failed();

}  // namespace tesmora::crypto
