// The encrypted envelope of the application's sealed files
// (connection.v1.enc of the BI store, credentials.v1.enc of the assistant
// vault): a format version, the AES-GCM nonce and the ciphertext.
//
// Format: one compact JSON object with exactly these members in this order,
// bytes written as arrays of decimal integers (no text encoding):
//   {"version":1,"nonce":[12 integers 0-255],"ciphertext":[integers 0-255]}
// The ciphertext is the AES-256-GCM encryption of the owner's record (its
// compact JSON text) followed by the 16-byte tag.
//
// Reading is strict: JSON in UTF-8 with white space allowed around the
// object and nothing else after it; all three members required, none twice;
// `version` an integer 0-255; `nonce` exactly 12 integers and `ciphertext`
// integers, each 0-255; a string, null or object in place of a member's
// value refused. Like every record, the envelope may also be given as an
// array of its three values in order. Members of other names are refused or
// skipped, as the owner's file says.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/aes_gcm.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::crypto {

struct EncryptedEnvelope {
  std::uint8_t version = 0;
  std::array<std::uint8_t, kGcmNonceBytes> nonce{};
  std::vector<std::uint8_t> ciphertext;
};

// The only version written and opened.
inline constexpr std::uint8_t kEnvelopeVersion = 1;

// The envelope in `text`, or the first rule it breaks. Reading does not
// check the version's value (opening does).
[[nodiscard]] json::ReadResult<EncryptedEnvelope> read_encrypted_envelope(std::string_view text,
                                                                          json::UnknownMembers other_members);

// The compact JSON text of `envelope`: the file's whole content.
std::string write_encrypted_envelope(const EncryptedEnvelope& envelope);

}  // namespace tesmora::crypto
