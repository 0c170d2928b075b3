/*
 * Computes a one-shot SHA-256 through OpenSSL; the raw digest comes first and the hexadecimal text
 * is written from it.
 */
#include "core/sha256.hpp"

#include <openssl/sha.h>

#include "core/hex.hpp"

namespace tesmora {

std::string sha256_digest(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256_digest(bytes)); }

}  // namespace tesmora
