/*
 * Seals a JSON message into a relay envelope and opens one again. Both directions turn the key
 * text into a RelayKey, then give AES-256-GCM associated data built by the same function, so
 * channel, sender and id have to match on the two sides. Sealing draws a nonce before it encrypts
 * and encodes; opening checks and decodes the members before it decrypts and parses.
 */
#include "workspace/relay/relay_envelope.hpp"

#include <span>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "crypto/aes_gcm.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "platform/random.hpp"
#include "workspace/relay/relay_errors.hpp"

namespace tesmora::workspace {

namespace {

std::span<const std::uint8_t, crypto::kAes256KeyBytes> key_view(const RelayKey& key) {
  return std::span<const std::uint8_t, crypto::kAes256KeyBytes>(
      reinterpret_cast<const std::uint8_t*>(key.bytes().data()), crypto::kAes256KeyBytes);
}

std::string_view envelope_text_member(const nlohmann::json& object, std::string_view name) {
  return json_str(object, name);
}

}  // namespace

// The bytes are copied first and the source wiped after, so a move leaves the key only in the new
// object.
RelayKey::RelayKey(RelayKey&& other) noexcept : bytes_(other.bytes_) {
  tesmora::detail::wipe(other.bytes_.data(), other.bytes_.size());
}

RelayKey::~RelayKey() { tesmora::detail::wipe(bytes_.data(), bytes_.size()); }

Result<RelayKey> decode_hex_key(std::string_view text) {
  // Any even length of digits decodes; only 32 bytes serve as a key.
  if (text.size() != 2 * crypto::kAes256KeyBytes) return fail(relay_invalid_key());
  // An early return on a bad digit destroys this object, which wipes the bytes decoded so far.
  RelayKey key;
  for (std::size_t i = 0; i < crypto::kAes256KeyBytes; ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail(relay_invalid_key());
    // The digits "a7" give 10 * 16 + 7 = 167.
    key.bytes()[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return key;
}

std::string relay_associated_data(std::string_view channel, std::string_view sender, std::string_view id) {
  std::string data;
  // The 2 counts the two colons: a channel and an id of 64 characters each with "desktop" take 16
  // + 64 + 7 + 64 + 2 = 153 characters.
  data.reserve(kRelayFormatLabel.size() + channel.size() + sender.size() + id.size() + 2);
  data += kRelayFormatLabel;
  data += channel;
  data += ':';
  data += sender;
  data += ':';
  data += id;
  return data;
}

Result<nlohmann::json> seal_relay_message(std::string_view key_text, std::string_view channel,
                                          std::string_view sender, std::string_view id,
                                          const nlohmann::json& message) {
  auto key = decode_hex_key(key_text);
  if (!key) return fail(key.error());

  // The first 24 digits of a fresh id are the 12 nonce bytes.
  auto drawn = random_id();
  // There is no fallback nonce, because GCM loses its protection when a nonce repeats under one
  // key.
  if (!drawn) return fail(drawn.error());
  std::array<std::uint8_t, crypto::kGcmNonceBytes> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(hex_digit_value((*drawn)[2 * i]) * 16 + hex_digit_value((*drawn)[2 * i + 1]));
  }

  SecretString plaintext;
  // dump() throws on text that is not UTF-8; the catch turns that into an error value for callers
  // that check a Result.
  try {
    plaintext = SecretString(message.dump());
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());
  }

  auto sealed = crypto::aes256_gcm_seal(key_view(*key), nonce, relay_associated_data(channel, sender, id),
                                        plaintext.view());
  if (!sealed) return fail(relay_encryption_failed());
  const std::string_view sealed_bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // nlohmann::json keeps object members sorted by name by default, so dump() writes them in this
  // order.
  return nlohmann::json{{"ciphertext", base64_encode(sealed_bytes)},
                        {"id", std::string(id)},
                        {"nonce", base64_encode(nonce_bytes)},
                        {"v", 1}};
}

Result<nlohmann::json> open_relay_message(std::string_view key_text, std::string_view channel,
                                          std::string_view sender, const nlohmann::json& envelope) {
  // 1. The version, before anything else is looked at.
  const nlohmann::json* version = find_json_member(envelope, "v");
  // The integer test is needed because nlohmann::json compares 1.0 equal to 1; the null test comes
  // first so that a missing member is not dereferenced.
  if (version == nullptr || !version->is_number_integer() || *version != 1)
    return fail(relay_invalid_envelope());
  // 2. The key.
  auto key = decode_hex_key(key_text);
  if (!key) return fail(key.error());
  // 3-4. Nonce and ciphertext, strict Base64.
  const auto nonce = base64_decode(envelope_text_member(envelope, "nonce"));
  // The size test has to come before nonce_view, which spans 12 bytes whatever was decoded; a
  // missing nonce ends here too.
  if (!nonce || nonce->size() != crypto::kGcmNonceBytes) return fail(relay_invalid_envelope());
  const auto sealed = base64_decode(envelope_text_member(envelope, "ciphertext"));
  if (!sealed) return fail(relay_invalid_envelope());
  // 5-6. Decrypt under this channel, direction and id.
  const std::span<const std::uint8_t, crypto::kGcmNonceBytes> nonce_view(
      reinterpret_cast<const std::uint8_t*>(nonce->data()), crypto::kGcmNonceBytes);
  // The id comes from the envelope itself, so one altered on the way changes the associated data
  // and the tag no longer verifies.
  const auto plaintext = crypto::aes256_gcm_open(
      key_view(*key), nonce_view, relay_associated_data(channel, sender, envelope_text_member(envelope, "id")),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
  if (!plaintext) return fail(relay_invalid_envelope());
  // 7. One JSON value, nested no deeper than other request data.
  auto value = json::parse_lenient(plaintext->view(), json::kMaxRecordDepth);
  if (!value) return fail(relay_invalid_envelope());
  return std::move(*value);
}

}  // namespace tesmora::workspace
