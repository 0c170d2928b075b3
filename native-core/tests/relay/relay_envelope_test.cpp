/*
 * Checks how relay messages are sealed and opened: a JSON message sealed under a hexadecimal key,
 * and bound to a channel, a sender and an id, must come back equal only when the same values are
 * given again. The refusal cases take an envelope from sealed(), damage it or change what it is
 * opened with, and expect an error instead of a message. One envelope is built straight from the
 * cipher, to reach a state sealing cannot produce. The last test compares both directions with the
 * phone's own code, run under node.
 */
#include "workspace/relay/relay_envelope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "relay/relay_fixture.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace {
namespace {

using testing::phone;
using testing::source_file;

// The bytes 0 to 31 written as 64 digits. The letters among them matter to the upper-case check,
// which would change nothing on a key of digits alone.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherKey(64, '7');
const std::string kChannel(64, 'c');
const std::string kId(64, 'e');

// Seals as the phone under kKey, kChannel and kId, so a test that opens the result has to name the
// same key, channel and sender.
nlohmann::json sealed(const nlohmann::json& message = nlohmann::json{{"path", "sync"}, {"data", nullptr}}) {
  auto envelope = seal_relay_message(kKey, kChannel, "phone", kId, message);
  EXPECT_THAT(envelope, Succeeds());
  return *envelope;
}

TEST(RelayEnvelope, RoundTripsAndHasTheDocumentedShape) {
  const nlohmann::json message = {{"key", std::string(64, 'a')}, {"path", "sync"}, {"data", {{"note", {{"title", "Caff\u00e8"}}}}}};
  const nlohmann::json envelope = sealed(message);
  EXPECT_THAT(open_relay_message(kKey, kChannel, "phone", envelope), ::testing::Optional(message));
  // nlohmann::json keeps members sorted by name, so ciphertext precedes id, nonce and v. The 15
  // characters run up to the quote that opens its value.
  EXPECT_EQ(envelope.dump().substr(0, 15), R"({"ciphertext":")") << "members in name order";
  EXPECT_EQ(envelope["id"], kId);
  EXPECT_EQ(envelope["v"], 1);
  // 12 nonce bytes are four groups of three, hence 16 base64 characters and no padding.
  EXPECT_EQ(envelope["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(base64_decode(envelope["ciphertext"].get<std::string>())->size(), message.dump().size() + 16);

  const nlohmann::json again = sealed(message);
  // The same message sealed twice must not repeat a nonce: under one key, a reused GCM nonce
  // exposes how the plaintexts relate and weakens the tag.
  EXPECT_NE(again["nonce"], envelope["nonce"]);
  EXPECT_NE(again["ciphertext"], envelope["ciphertext"]);
  // The key in capitals is the same key.
  std::string upper = kKey;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(open_relay_message(upper, kChannel, "phone", envelope), ::testing::Optional(message));
}

TEST(RelayEnvelope, AnyChangeOfKeyBindingOrBytesFailsToOpen) {
  const nlohmann::json envelope = sealed();
  auto flipped = base64_decode(envelope["ciphertext"].get<std::string>()).value();
  // Flips one bit of the fourth byte. The length and the base64 form stay valid, so only the tag
  // can reveal the change.
  flipped[3] = static_cast<char>(flipped[3] ^ 0x10);
  // 15 bytes cannot hold even the 16-byte tag of an empty message, so the length has to be checked
  // before the tag is split off.
  auto short_text = base64_decode(envelope["ciphertext"].get<std::string>()).value().substr(0, 15);
  struct Case {
    const char* why;
    std::string key;
    std::string channel;
    std::string sender;
    nlohmann::json envelope;
  };
  // Works on a copy, so the rows below all start from the same intact envelope.
  auto with = [&](const char* member, nlohmann::json value) {
    nlohmann::json changed = envelope;
    changed[member] = std::move(value);
    return changed;
  };
  // A one-byte message makes 17 bytes, which need one "=": left off, the
  // envelope would open under a lenient decoder.
  nlohmann::json unpadded = sealed(1);
  std::string unpadded_text = unpadded["ciphertext"];
  // Without this check, a change in the message length could make pop_back() remove a real
  // character, and the row would no longer be about padding.
  ASSERT_EQ(unpadded_text.back(), '=');
  unpadded_text.pop_back();
  unpadded["ciphertext"] = unpadded_text;
  nlohmann::json without_id = envelope;
  without_id.erase("id");
  // The nonces of 8 and 16 bytes lie on either side of the 12 that sealing uses, and both are
  // valid base64, so decoding alone does not stop them.
  const std::vector<Case> cases = {
      {"the other key", kOtherKey, kChannel, "phone", envelope},
      {"another channel", kKey, std::string(64, 'd'), "phone", envelope},
      {"the other direction", kKey, kChannel, "desktop", envelope},
      {"another id", kKey, kChannel, "phone", with("id", std::string(64, 'f'))},
      {"id missing", kKey, kChannel, "phone", without_id},
      {"another nonce", kKey, kChannel, "phone", with("nonce", base64_encode(std::string(12, 'n')))},
      {"one ciphertext bit", kKey, kChannel, "phone", with("ciphertext", base64_encode(flipped))},
      {"shorter than a tag", kKey, kChannel, "phone", with("ciphertext", base64_encode(short_text))},
      {"nonce of 8 bytes", kKey, kChannel, "phone", with("nonce", base64_encode(std::string(8, 'n')))},
      {"nonce of 16 bytes", kKey, kChannel, "phone", with("nonce", base64_encode(std::string(16, 'n')))},
      {"nonce not text", kKey, kChannel, "phone", with("nonce", 5)},
      {"nonce with white space", kKey, kChannel, "phone",
       with("nonce", " " + envelope["nonce"].get<std::string>())},
      {"ciphertext without its padding", kKey, kChannel, "phone", unpadded},
      {"v as 1.0", kOtherKey, kChannel, "phone", with("v", 1.0)},
      {"v as text", kKey, kChannel, "phone", with("v", "1")},
      {"v 2", kKey, kChannel, "phone", with("v", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // One error serves the whole table, so a caller cannot tell a wrong key from a damaged nonce
    // or an unknown version.
    EXPECT_EQ(open_relay_message(c.key, c.channel, c.sender, c.envelope).error(),
              Error::make("invalid_envelope", "Messaggio cifrato non valido."));
  }
  // The two calls below each carry two faults at once; the error that comes back shows which check
  // ran first.
  nlohmann::json no_version = envelope;
  no_version.erase("v");
  EXPECT_THAT(open_relay_message("bad", kChannel, "phone", no_version), FailsWith("invalid_envelope"))
      << "the version is checked before the key";
  EXPECT_EQ(open_relay_message("bad", kChannel, "phone", with("nonce", "?")).error(),
            Error::make("invalid_key", "Chiave non valida."))
      << "the key is checked before the nonce";
}

TEST(RelayEnvelope, KeysMustBeSixtyFourHexadecimalDigits) {
  // 62 digits would still decode to 31 whole bytes, 63 and 65 are odd, and the fourth has the
  // right length but a letter outside the hexadecimal range.
  const std::vector<std::string> bad = {kKey.substr(0, 62), kKey.substr(0, 63), kKey + "0",
                                        kKey.substr(0, 63) + "g", ""};
  for (const auto& key : bad) {
    SCOPED_TRACE(key);
    EXPECT_THAT(decode_hex_key(key), FailsWith("invalid_key"));
    EXPECT_THAT(seal_relay_message(key, kChannel, "phone", kId, 1), FailsWith("invalid_key"));
    // The envelope is intact here, so the key is the only thing left to refuse.
    EXPECT_THAT(open_relay_message(key, kChannel, "phone", sealed()), FailsWith("invalid_key"));
  }
}

TEST(RelayEnvelope, AnEmptyIdOpensWithoutTheMemberAndAPlaintextMustBeJson) {
  auto envelope = seal_relay_message(kKey, kChannel, "phone", "", nlohmann::json::array({1, 2}));
  ASSERT_THAT(envelope, Succeeds());
  // A missing id is read as the empty one, which matches what was sealed here. In the table above
  // the same removal fails, because that envelope was bound to kId.
  envelope->erase("id");
  EXPECT_THAT(open_relay_message(kKey, kChannel, "phone", *envelope), ::testing::Optional(nlohmann::json::array({1, 2})));

  // Only a faulty sender makes this: correct tag, no JSON inside.
  auto key = decode_hex_key(kKey).value();
  // Twelve zero bytes, the same nonce that the envelope below carries. If the two differed, the
  // tag would fail first and the JSON check would not be reached.
  const std::array<std::uint8_t, 12> nonce{};
  const auto raw = crypto::aes256_gcm_seal(std::span<const std::uint8_t, 32>(key.bytes()), nonce,
                                           relay_associated_data(kChannel, "phone", kId), "not json");
  ASSERT_TRUE(raw.has_value());
  const nlohmann::json not_json = {{"ciphertext", base64_encode(std::string(raw->begin(), raw->end()))},
                                   {"id", kId},
                                   {"nonce", base64_encode(std::string(12, '\0'))},
                                   {"v", 1}};
  EXPECT_THAT(open_relay_message(kKey, kChannel, "phone", not_json), FailsWith("invalid_envelope"));
}

TEST(RelayEnvelope, KnownAnswerVectorsAgreeWithThePhone) {
  const nlohmann::json vectors = nlohmann::json::parse(source_file("native-core/tests/relay/relay_vectors.json"));
  // An empty list would let the loop pass without comparing anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["id"].get<std::string>());
    const std::string key = v["key"];
    const std::string channel = v["channel"];
    const std::string sender = v["sender"];
    // The desktop opens what the phone sealed.
    EXPECT_THAT(open_relay_message(key, channel, sender, v["envelope"]), ::testing::Optional(v["message"]));
    // The phone reproduces the vector from its nonce.
    nlohmann::json input = v;
    input["op"] = "seal";
    EXPECT_EQ(phone(input), v["envelope"]);
    // And the phone opens what the desktop seals.
    auto desktop = seal_relay_message(key, channel, sender, v["id"].get<std::string>(), v["message"]);
    ASSERT_THAT(desktop, Succeeds());
    const nlohmann::json opened = phone({{"op", "open"}, {"key", key}, {"channel", channel}, {"sender", sender},
                                         {"envelope", *desktop}});
    EXPECT_EQ(opened["message"], v["message"]);
    // The same envelope with the sender swapped must fail at the tag, so a message cannot be
    // played back to its author as if it came from the other side.
    const nlohmann::json refused = phone({{"op", "open"}, {"key", key}, {"channel", channel},
                                          {"sender", sender == "phone" ? "desktop" : "phone"}, {"envelope", *desktop}});
    EXPECT_EQ(refused["error"], "tag");
  }
}

}  // namespace
}  // namespace tesmora::workspace
