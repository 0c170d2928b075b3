// AES-256-GCM through OpenSSL's EVP interface: a 32-byte key, a 12-byte
// nonce, associated data, and the 16-byte tag appended to the ciphertext.
// Stateless; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/secret.hpp"

namespace tesmora::crypto {

inline constexpr std::size_t kAes256KeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// The ciphertext of `plaintext` followed by the tag (plaintext size + 16
// bytes). Empty only when the library fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> aes256_gcm_seal(
    std::span<const std::uint8_t, kAes256KeyBytes> key, std::span<const std::uint8_t, kGcmNonceBytes> nonce,
    std::string_view associated_data, std::string_view plaintext);

// The plaintext of `sealed` (ciphertext followed by the tag). Empty when the
// tag does not verify under this key, nonce and associated data, or `sealed`
// is shorter than a tag. The plaintext's buffers are wiped when released.
[[nodiscard]] std::optional<SecretString> aes256_gcm_open(std::span<const std::uint8_t, kAes256KeyBytes> key,
                                                          std::span<const std::uint8_t, kGcmNonceBytes> nonce,
                                                          std::string_view associated_data,
                                                          std::span<const std::uint8_t> sealed);

}  // namespace tesmora::crypto
