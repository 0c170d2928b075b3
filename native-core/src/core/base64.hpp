// Strict Base64: the standard alphabet of RFC 4648 with "=" padding, one
// canonical text per byte string. Used for signed payloads and keys, where
// two texts for the same bytes must not both be accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora {

// `bytes` in standard Base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or nothing when `text` is not the canonical encoding
// of some bytes: a length that is not a multiple of 4, a character outside
// the alphabet (white space and line breaks included), "=" anywhere but in
// the last one or two places, missing or extra padding, or padding bits that
// are not zero (so "QQ==" decodes and "QR==" does not). The empty text
// decodes to no bytes. Callers turn nothing into their own error.
std::optional<std::string> base64_decode(std::string_view text);

// `bytes` in the URL-safe alphabet of RFC 4648 section 5 ("-" and "_" in
// place of "+" and "/"), without padding (JSON Web Tokens and keys, PKCE).
std::string base64url_encode(std::string_view bytes);

// The bytes of `text` in the URL-safe alphabet without padding, or nothing
// when it is not the one canonical text of some bytes: "=", "+", "/" or any
// other character outside the alphabet, a length that leaves a single
// character in the last group, or bits beyond the data in the last
// character that are not zero. The empty text decodes to no bytes.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tesmora
