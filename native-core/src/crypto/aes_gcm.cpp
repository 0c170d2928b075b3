/*
 * Seals a plaintext into ciphertext plus tag, and opens it again, with one fresh OpenSSL cipher
 * context per call. Both directions go through the same set-up, which fixes cipher, nonce length,
 * key, nonce and associated data in that order; the data follows, then the final step, and the tag
 * is read after it when sealing but set before it when opening. Failures come back as an empty
 * optional without a reason.
 */
#include "crypto/aes_gcm.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace tesmora::crypto {

namespace {

// Lets every early return below release its context; EVP_CIPHER_CTX_free also clears the key
// material held in it.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A buffer for plaintext, wiped before it is freed.
using WipedBytes = std::vector<unsigned char, detail::WipingAllocator<unsigned char>>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Sets up `context` for one direction with the key, the 12-byte nonce and
// the associated data.
bool start(EVP_CIPHER_CTX* context, bool encrypt, std::span<const std::uint8_t, kAes256KeyBytes> key,
           std::span<const std::uint8_t, kGcmNonceBytes> nonce, std::string_view associated_data) {
  // EVP lengths are int, so a longer size would change its value in the cast below.
  if (associated_data.size() > INT_MAX) return false;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1) return false;
  // The nonce length belongs to the chosen cipher, so the cipher is set first, and key and nonce
  // are passed only once the length is known.
  if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceBytes), nullptr) != 1)
    return false;
  if (EVP_CipherInit_ex(context, nullptr, nullptr, key.data(), nonce.data(), enc) != 1) return false;
  int ignored = 0;
  // A null output pointer makes the update authenticate these bytes without encrypting them. Empty
  // data is skipped, so it counts the same as having none.
  if (!associated_data.empty() &&
      EVP_CipherUpdate(context, nullptr, &ignored, bytes_of(associated_data),
                       static_cast<int>(associated_data.size())) != 1)
    return false;
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> aes256_gcm_seal(std::span<const std::uint8_t, kAes256KeyBytes> key,
                                                         std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                                         std::string_view associated_data,
                                                         std::string_view plaintext) {
  // Leaves room for the tag within an int: with a 32-bit int the longest plaintext is 2147483631
  // bytes, which seals to 2147483647, the largest size aes256_gcm_open accepts.
  if (plaintext.size() > INT_MAX - kGcmTagBytes) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || !start(context.get(), true, key, nonce, associated_data)) return std::nullopt;
  std::vector<std::uint8_t> sealed(plaintext.size() + kGcmTagBytes);
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(context.get(), sealed.data(), &written, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1)
    return std::nullopt;
  int final_written = 0;
  // GCM has no padding, so this adds no bytes, but it completes the tag, which cannot be fetched
  // earlier.
  if (EVP_EncryptFinal_ex(context.get(), sealed.data() + written, &final_written) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + final_written) != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                          sealed.data() + plaintext.size()) != 1)
    return std::nullopt;
  return sealed;
}

std::optional<SecretString> aes256_gcm_open(std::span<const std::uint8_t, kAes256KeyBytes> key,
                                            std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                            std::string_view associated_data, std::span<const std::uint8_t> sealed) {
  // Exactly 16 bytes is valid: a tag over an empty plaintext. The check also keeps the subtraction
  // below from wrapping.
  if (sealed.size() < kGcmTagBytes || sealed.size() > INT_MAX) return std::nullopt;
  const std::size_t ciphertext_size = sealed.size() - kGcmTagBytes;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || !start(context.get(), false, key, nonce, associated_data)) return std::nullopt;
  // One spare byte so the buffer is never empty.
  WipedBytes plaintext(ciphertext_size + 1);
  int written = 0;
  if (ciphertext_size > 0 &&
      EVP_DecryptUpdate(context.get(), plaintext.data(), &written, sealed.data(),
                        static_cast<int>(ciphertext_size)) != 1)
    return std::nullopt;
  // The expected tag; EVP_CTRL_GCM_SET_TAG takes a writable pointer.
  std::array<unsigned char, kGcmTagBytes> tag;
  // For 20 sealed bytes the ciphertext is bytes 0-3 and the tag bytes 4-19.
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(ciphertext_size), sealed.end(), tag.begin());
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes), tag.data()) != 1)
    return std::nullopt;
  int final_written = 0;
  // The tag is compared here. Until this returns 1 the decrypted bytes are unverified and must not
  // leave the function; on a mismatch they are dropped with their wiped buffer.
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &final_written) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + final_written) != ciphertext_size) return std::nullopt;
  return SecretString(std::string_view(reinterpret_cast<const char*>(plaintext.data()), ciphertext_size));
}

}  // namespace tesmora::crypto
