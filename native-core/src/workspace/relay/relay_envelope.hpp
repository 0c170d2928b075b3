// The sealed message format of the encrypted relay: every message that the
// desktop and a phone exchange through the relay service travels as one
// envelope, sealed with AES-256-GCM under one of the two keys of its relay
// channel. The relay service stores and forwards envelopes without being able
// to read them or to alter them unnoticed.
//
// Envelope: a compact JSON object, members in this order
//   {"ciphertext": standard Base64 (with "=" padding) of the encrypted
//                  message followed by its 16-byte tag,
//    "id":         the message id chosen by the sender,
//    "nonce":      standard Base64 of the 12-byte nonce (16 characters),
//    "v":          1}
// The message is any JSON value; what is encrypted is its compact JSON text
// in UTF-8, so the decoded ciphertext is 16 bytes longer than that text.
//
// Keys are 64 hexadecimal digits (either case), read two digits per byte,
// first digit high: the `send_key` and `receive_key` of a relay channel.
//
// Associated data, for phone app makers: the UTF-8 text
//   kRelayFormatLabel + channel id + ":" + sender label + ":" + message id
// where kRelayFormatLabel is the 16 ASCII characters "tesmorarelay-v1:"
// and the sender label is "desktop" for what the desktop seals (under the
// channel's `send_key`) and "phone" for what the phone seals (under the
// channel's `receive_key`). An envelope moved to another channel, returned
// in the other direction or replayed under another id therefore does not
// open.
//
// The nonce: 12 fresh random bytes per sealed message (the first 24 digits of
// a new random_id); nonces are never counted, stored or compared.
//
// Both operations are pure and may run on any thread at the same time; each
// call decodes its key and sets up the cipher anew. Errors are values; the
// underlying fault of the Base64 decoder, the cipher or the JSON parser is
// dropped.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

// The format label at the head of the associated data; the phone uses the
// same 16 characters.
inline constexpr std::string_view kRelayFormatLabel = "tesmorarelay-v1:";
static_assert(kRelayFormatLabel.size() == 16);

// The sender labels of the two directions.
inline constexpr std::string_view kRelayDesktopSender = "desktop";
inline constexpr std::string_view kRelayPhoneSender = "phone";

// A 32-byte AES-256 key, wiped when released.
class RelayKey {
 public:
  RelayKey() = default;
  RelayKey(const RelayKey&) = delete;
  RelayKey& operator=(const RelayKey&) = delete;
  RelayKey(RelayKey&& other) noexcept;
  RelayKey& operator=(RelayKey&&) = delete;
  ~RelayKey();
  std::array<unsigned char, 32>& bytes() { return bytes_; }
  const std::array<unsigned char, 32>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, 32> bytes_{};
};

// The key of `text`: an even number of hexadecimal digits (either case)
// making exactly 32 bytes. Error: `invalid_key` "Chiave non valida.".
[[nodiscard]] Result<RelayKey> decode_hex_key(std::string_view text);

// kRelayFormatLabel + channel + ":" + sender + ":" + message id.
std::string relay_associated_data(std::string_view channel, std::string_view sender, std::string_view id);

// The envelope sealing `message` under `key` for this channel, sender and
// message id. Errors, in the order checked: `invalid_key`,
// `random_unavailable`, `invalid_data` (the message cannot be written as
// JSON: text that is not UTF-8), `encryption_failed` "Cifratura non
// riuscita.".
[[nodiscard]] Result<nlohmann::json> seal_relay_message(std::string_view key, std::string_view channel,
                                                        std::string_view sender, std::string_view id,
                                                        const nlohmann::json& message);

// The message of `envelope` (its id taken from its `id` member, missing or
// not text meaning the empty text). Errors, in the order checked:
// `invalid_envelope` "Messaggio cifrato non valido." when `v` is not the
// integer 1 (1.0, "1", 2, missing); `invalid_key`; then `invalid_envelope`
// for a nonce or ciphertext that is not canonical standard Base64, a nonce
// that is not 12 bytes, a tag that does not verify, or a plaintext that is
// not JSON (or nests deeper than request data may).
[[nodiscard]] Result<nlohmann::json> open_relay_message(std::string_view key, std::string_view channel,
                                                        std::string_view sender, const nlohmann::json& envelope);

}  // namespace tesmora::workspace
