// Ed25519 signature checks (RFC 8032, pure Ed25519: no pre-hash, no
// context), used for every signed document the program accepts from a
// publisher.
#pragma once

#include <cstddef>
#include <string_view>

namespace tesmora {

// The size of an Ed25519 public key in bytes.
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;

// True only when `signature` is a valid Ed25519 signature of exactly
// `message` under `public_key`. The lengths are checked first: a key other
// than 32 bytes or a signature other than 64 bytes is refused before any
// curve arithmetic. OpenSSL then refuses a key that is not a curve point and
// a signature whose S is not below the group order, as RFC 8032 asks.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace tesmora
