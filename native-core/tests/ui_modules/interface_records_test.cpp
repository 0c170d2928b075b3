/*
 * Pins the JSON text of the interface records. The module state is checked in both directions
 * against literal text, so a change in key order, escapes or defaults shows here, while the
 * manifest and the publisher's envelope are only read. Top-level keys of the state may be left out
 * and then take their defaults, but trust, envelope and manifest need their exact set of keys. A
 * text that breaks a rule yields an error instead of a partly filled record. The tests share
 * nothing but the default line.
 */
#include "workspace/ui_modules/interface_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::workspace::ui_modules {
namespace {

// Unset trust and envelopes are written as null, not left out, while highest is an empty string
// because null is refused there. The comparison is by bytes, so key order counts.
constexpr std::string_view kDefaultLine =
    R"({"trust":null,"active":null,"previous":null,"staged":null,"highest":"","unconfirmed_at":0,"blocked":[],"last_checked":0,"last_error":""})";

TEST(InterfaceModuleStateRecord, EmptyObjectIsTheDefaultStateAndWritesTheDefaultLine) {
  // The default line is also an input, which shows that reading and writing it again changes
  // nothing. The list type is spelled out because literals mixed with a string_view give no common
  // type to deduce.
  for (const std::string_view text : std::initializer_list<std::string_view>{"{}", " {} \r\n\t", kDefaultLine}) {
    SCOPED_TRACE(text);
    auto state = InterfaceModuleState::deserialize(text);
    ASSERT_TRUE(state.has_value()) << state.error().reason;
    EXPECT_EQ(*state, InterfaceModuleState{});
    EXPECT_EQ(state->serialize(), kDefaultLine);
  }
}

TEST(InterfaceModuleStateRecord, WritesEveryMemberInOrderWithTheEscapesAndReadsBackByteForByte) {
  InterfaceModuleState state;
  state.trust = Trust{"https://publisher.example/feed.json", "AAAA"};
  state.active = SignedEnvelope{"cGF5", "c2ln"};
  state.staged = SignedEnvelope{"cA==", "cw=="};
  state.highest = "1.2.3";
  // The largest unsigned 64-bit value, 2^64 - 1. A detour through a double or a signed integer
  // would change it.
  state.unconfirmed_at = 18'446'744'073'709'551'615u;
  state.blocked = {std::string(64, 'a'), "b"};
  state.last_checked = 1'700'000'000;
  state.last_error = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \u00e8\u2019";
  const std::string expected =
      R"({"trust":{"feed_url":"https://publisher.example/feed.json","public_key":"AAAA"},)"
      R"("active":{"payload":"cGF5","signature":"c2ln"},"previous":null,)"
      R"("staged":{"payload":"cA==","signature":"cw=="},"highest":"1.2.3",)"
      R"("unconfirmed_at":18446744073709551615,"blocked":[")" + std::string(64, 'a') + R"(","b"],)"
      R"("last_checked":1700000000,"last_error":"q\"b\\s/\b\t\n\f\r\u0001\u001f)" "\x7f \u00e8\u2019\"}";
  const std::string written = state.serialize();
  EXPECT_EQ(written, expected);

  auto read = InterfaceModuleState::deserialize(written);
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(*read, state);
  EXPECT_EQ(read->serialize(), written);
}

TEST(InterfaceModuleStateRecord, RefusesTheWholeStateForAnyBrokenMember) {
  const std::string envelope = R"({"payload":"cA==","signature":"cw=="})";
  struct Case {
    const char* why;
    std::string text;
    // The two accepted rows at the end keep a reader that refuses everything from passing.
    bool readable;
  };
  // Since absent keys take defaults, a row carries just the member under test and cannot fail for
  // something it omits. Whole numbers must be plain digits: 1e3 equals 1000 and is still refused.
  // 18446744073709551616 is one above the largest value that the round trip accepts.
  const Case cases[] = {
      {"reply-only key", R"({"awaiting_confirmation":false})", false},
      {"trust member at the top", R"({"feed_url":"https://a.example/"})", false},
      {"null blocked", R"({"blocked":null})", false},
      {"null entry of blocked", R"({"blocked":[null]})", false},
      {"null highest", R"({"highest":null})", false},
      {"negative unconfirmed_at", R"({"unconfirmed_at":-1})", false},
      {"fractional last_checked", R"({"last_checked":1.5})", false},
      {"exponent last_checked", R"({"last_checked":1e3})", false},
      {"last_checked past 64 bits", R"({"last_checked":18446744073709551616})", false},
      {"trust without public_key", R"({"trust":{"feed_url":"https://a.example/"}})", false},
      {"trust with a third key",
       R"({"trust":{"feed_url":"https://a.example/","public_key":"AAAA","name":"x"}})", false},
      {"trust as an array", R"({"trust":["https://a.example/","AAAA"]})", false},
      {"envelope with a third key", R"({"staged":{"payload":"cA==","signature":"cw==","x":1}})", false},
      {"envelope as an array", R"({"active":["cA==","cw=="]})", false},
      {"envelope without signature", R"({"previous":{"payload":"cA=="}})", false},
      {"key given twice", R"({"highest":"1.0.0","highest":"1.0.1"})", false},
      {"a second document", "{} {}", false},
      {"an array", "[]", false},
      {"null document", "null", false},
      {"null trust and staged", R"({"trust":null,"staged":null})", true},
      {"envelopes in every slot", R"({"active":)" + envelope + R"(,"previous":)" + envelope + R"(,"staged":)" +
                                      envelope + "}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(InterfaceModuleState::deserialize(c.text).has_value(), c.readable);
  }
}

TEST(InterfaceRecords, ManifestNeedsExactlyItsEightKeysWithinTheirWidths) {
  const nlohmann::ordered_json valid = {
      {"schema", 2},      {"module", "pohoda"},       {"version", "1.0.0"},       {"host_api", 3},
      {"url", "p.html"},  {"sha256", std::string(64, 'A')}, {"size", 8'388'609}, {"notes", ""},
  };
  // Out-of-range values for the rules are read: the verification refuses them.
  auto read = InterfaceManifest::deserialize(valid.dump());
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->schema, 2u);
  EXPECT_EQ(read->size, 8'388'609u);

  // The key is erased from a copy, so the iteration over the valid manifest stays intact and one
  // key is missing at a time.
  for (const auto& [key, _] : valid.items()) {
    SCOPED_TRACE("without " + key);
    auto missing = valid;
    missing.erase(key);
    EXPECT_FALSE(InterfaceManifest::deserialize(missing.dump()).has_value());
  }
  struct Case {
    const char* why;
    const char* key;
    nlohmann::ordered_json value;
  };
  // 4,294,967,296 is 2^32, which would wrap to 0 if it were cut to 32 bits. Assigning by key adds
  // "extra" as a ninth member and replaces the value in the other rows.
  const Case cases[] = {
      {"ninth key", "extra", 1},
      {"schema past 32 bits", "schema", 4'294'967'296u},
      {"host_api past 32 bits", "host_api", 4'294'967'296u},
      {"negative size", "size", -1},
      {"size as text", "size", "1"},
      {"null notes", "notes", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto changed = valid;
    changed[c.key] = c.value;
    EXPECT_FALSE(InterfaceManifest::deserialize(changed.dump()).has_value());
  }
  // The other side of the 32-bit bound: 2^32 - 1 is still read.
  auto widest = valid;
  widest["schema"] = 4'294'967'295u;
  widest["host_api"] = 4'294'967'295u;
  EXPECT_TRUE(InterfaceManifest::deserialize(widest.dump()).has_value());
}

TEST(InterfaceRecords, PublisherEnvelopeIsExactlyPayloadAndSignature) {
  // The keys come in reverse order with whitespace around the object, neither of which matters for
  // reading.
  auto read = read_interface_envelope(" {\"signature\":\"cw==\",\"payload\":\"cA==\"}\n");
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(*read, (SignedEnvelope{"cA==", "cw=="}));
  for (const std::string_view text : {R"({"payload":"cA==","signature":"cw==","extra":1})",
                                      R"(["cA==","cw=="])", R"({"payload":"cA=="})",
                                      R"({"payload":"cA==","signature":null})", "{\"payload\":\"cA==\",\"signature\":\"cw==\"}x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_interface_envelope(text).has_value());
  }
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules
