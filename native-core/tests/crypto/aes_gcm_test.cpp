/*
 * Exercises one-shot AES-256-GCM sealing and opening. Hex vectors go through from_hex and text_of
 * into the byte and text forms the two calls take; each vector is sealed, compared with the
 * published ciphertext and tag, and opened again. A second test seals one short text and then
 * alters the sealed bytes, the label, the nonce and the key one at a time, expecting opening to
 * fail. Failure shows as an empty result, so the tests look at has_value rather than at an error
 * code.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "crypto/aes_gcm.hpp"

namespace tesmora::crypto {
namespace {

// Two digits make one byte, so "cafe" gives 0xca, 0xfe. Empty text gives an empty vector, which
// test cases 13 and 14 rely on.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  // Comparing i + 1 with the size keeps substr from being asked for half a pair; a last digit
  // without a partner is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Test cases 13, 14 and 16 of the GCM paper (McGrew and Viega, as
// used by NIST's validation): AES-256 with and without plaintext and
// associated data.
TEST(AesGcm, MatchesPublishedTestVectors) {
  struct Case {
    const char* name;
    std::string_view key, nonce, plaintext, associated_data, ciphertext, tag;
  };
  const Case cases[] = {
      {"test case 13", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"test case 14", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"test case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
       "b16aedf5aa0de657ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
       "c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = from_hex(c.key);
    const auto nonce = from_hex(c.nonce);
    const auto plaintext = text_of(from_hex(c.plaintext));
    const auto associated_data = text_of(from_hex(c.associated_data));
    // A span of fixed extent requires exactly that many elements, so the table's keys need 64 hex
    // digits and its nonces 24. Both spans point into the vectors above, which must outlive them.
    const std::span<const std::uint8_t, kAes256KeyBytes> key_view(key.data(), kAes256KeyBytes);
    const std::span<const std::uint8_t, kGcmNonceBytes> nonce_view(nonce.data(), kGcmNonceBytes);

    auto sealed = aes256_gcm_seal(key_view, nonce_view, associated_data, plaintext);
    ASSERT_TRUE(sealed.has_value());
    // The sealed form is the ciphertext with the tag directly behind it. In test case 13 nothing
    // is encrypted, so the output is the 16-byte tag alone.
    EXPECT_EQ(hex_lower(*sealed), std::string(c.ciphertext) + std::string(c.tag));

    auto opened = aes256_gcm_open(key_view, nonce_view, associated_data, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->view(), plaintext);
  }
}

TEST(AesGcm, AnyChangeMakesOpeningFail) {
  std::vector<std::uint8_t> key(kAes256KeyBytes, 7);
  std::vector<std::uint8_t> nonce(kGcmNonceBytes, 9);
  const std::span<const std::uint8_t, kAes256KeyBytes> key_view(key.data(), kAes256KeyBytes);
  const std::span<const std::uint8_t, kGcmNonceBytes> nonce_view(nonce.data(), kGcmNonceBytes);
  const auto sealed = aes256_gcm_seal(key_view, nonce_view, "label", "{\"a\":1}").value();
  // The text {"a":1} has 7 characters and GCM adds no padding, so the tag is the whole difference
  // in length.
  ASSERT_EQ(sealed.size(), 7u + kGcmTagBytes);

  // Indexes 0 to 6 hit the ciphertext and those from 7 on hit the tag, so both parts are shown to
  // be covered.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto flipped = sealed;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(aes256_gcm_open(key_view, nonce_view, "label", flipped).has_value()) << "byte " << i;
  }
  // The label is not part of the sealed bytes. The caller supplies it again, and one different
  // letter has to be enough to refuse.
  EXPECT_FALSE(aes256_gcm_open(key_view, nonce_view, "labem", sealed).has_value());
  auto other_nonce = nonce;
  // Index 11 is the last byte of the nonce; 9 becomes 0x89.
  other_nonce[11] ^= 0x80;
  EXPECT_FALSE(aes256_gcm_open(key_view, std::span<const std::uint8_t, kGcmNonceBytes>(other_nonce.data(), 12),
                               "label", sealed)
                   .has_value());
  auto other_key = key;
  other_key[0] ^= 0x01;
  EXPECT_FALSE(aes256_gcm_open(std::span<const std::uint8_t, kAes256KeyBytes>(other_key.data(), 32), nonce_view,
                               "label", sealed)
                   .has_value());
  // Shorter than a tag: nothing to verify.
  EXPECT_FALSE(aes256_gcm_open(key_view, nonce_view, "label",
                               std::span<const std::uint8_t>(sealed.data(), kGcmTagBytes - 1))
                   .has_value());
}

}  // namespace
}  // namespace tesmora::crypto
