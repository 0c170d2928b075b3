/*
 * Pins how the connector records are read from JSON text and written back. The manifest and the
 * envelope skip members they don't know, while the policy and its listings refuse them; the
 * records tested in array form are read by position. The tests start from a valid record, change
 * one thing, and compare either the fields read or a fragment of the error reason. Together they
 * fix the accepted format, so loosening or tightening a reader shows up here.
 */
#include "workspace/connectors/package_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/package_fixtures.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::HasSubstr;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::valid_manifest;

// The manifest's members in declaration order as an array.
nlohmann::ordered_json manifest_array(std::size_t elements) {
  // An ordered value is needed because array elements are matched by position. Members are then
  // dropped from the end or padded with "extra" until the requested length is reached.
  const auto manifest = valid_manifest();
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [key, value] : manifest.items()) array.push_back(value);
  while (array.size() > elements) array.erase(array.size() - 1);
  while (array.size() < elements) array.push_back("extra");
  return array;
}

TEST(ConnectorManifestRecord, ReadsObjectAndArrayForms) {
  auto manifest = valid_manifest();
  // The unknown member is nested on purpose: the reader has to skip a whole value, not just one
  // token.
  manifest["future_member"] = {{"any", {1, 2, nullptr}}};
  auto read = ConnectorManifest::deserialize(manifest.dump());
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->connector, "pohoda");
  EXPECT_EQ(read->size, 1000u);
  EXPECT_EQ(read->notes, "Fixes.");

  // notes may be left out and then reads as empty, but an explicit null is refused in the next
  // test.
  manifest.erase("notes");
  read = ConnectorManifest::deserialize(manifest.dump());
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->notes, "");

  // notes is the last of the 12 members, so an array of 11 lacks only that one and still reads.
  auto eleven = ConnectorManifest::deserialize(manifest_array(11).dump());
  ASSERT_TRUE(eleven.has_value()) << eleven.error().reason;
  EXPECT_EQ(eleven->notes, "");
  EXPECT_EQ(eleven->files_sha256, std::string(64, 'b'));
  auto twelve = ConnectorManifest::deserialize(manifest_array(12).dump());
  ASSERT_TRUE(twelve.has_value()) << twelve.error().reason;
  EXPECT_EQ(twelve->notes, "Fixes.");

  auto big = valid_manifest();
  big["size"] = 5'000'000'000ULL;  // above 32 bits: the member is 64-bit
  ASSERT_TRUE(ConnectorManifest::deserialize(big.dump()).has_value());
  EXPECT_TRUE(ConnectorManifest::deserialize(valid_manifest().dump() + " \t\r\n").has_value());
}

TEST(ConnectorManifestRecord, RefusesWhatTheRulesRefuse) {
  // Each call changes its own copy of the valid manifest, so a case differs from it in one member.
  const auto with = [](const char* key, nlohmann::ordered_json value) {
    auto m = valid_manifest();
    m[key] = std::move(value);
    return m.dump();
  };
  auto missing = valid_manifest();
  missing.erase("connector");
  // The duplicate case drops the opening brace with substr(1) and puts a new start with its own
  // api member in front, so api appears twice in the text.
  const std::string manifest_text = valid_manifest().dump();
  struct Case {
    const char* why;
    std::string text;
    const char* reason;
  };
  // 4,294,967,296 is 2^32, one more than an unsigned 32-bit member can hold. The size 1.0 is
  // written with its fraction, so it is refused although its value is whole.
  const Case cases[] = {
      {"notes null", with("notes", nullptr), "invalid type"},
      {"10 elements", manifest_array(10).dump(), "invalid length 10, expected struct Manifest with 12 elements"},
      {"13 elements", manifest_array(13).dump(), "invalid length 13"},
      {"schema past 32 bits", with("schema", 4'294'967'296ULL), ""},
      {"size as a fraction", with("size", 1.0), ""},
      {"negative api", with("api", -1), ""},
      {"missing member", missing.dump(), "missing field `connector`"},
      {"duplicate member", R"({"api":3,)" + manifest_text.substr(1), "duplicate"},
      {"a string, not a record", R"("manifest")", "struct Manifest"},
      {"second value", manifest_text + " {}", ""},
      {"comma after", manifest_text + ",", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = ConnectorManifest::deserialize(c.text);
    ASSERT_FALSE(read.has_value());
    // An empty reason is a substring of any text, so those cases check only that the record is
    // refused.
    EXPECT_THAT(read.error().reason, HasSubstr(c.reason));
  }
}

TEST(SignedEnvelopeRecord, SkipsUnknownMembersAndWritesTheTwoTextsInOrder) {
  auto read = SignedEnvelope::deserialize(R"({"signature":"c2ln","extra":[{"x":1}],"payload":"cA=="})");
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  EXPECT_EQ(read->payload, "cA==");
  // The input had signature first and an extra member; the output has payload first and the extra
  // is gone.
  EXPECT_EQ(read->serialize(), R"({"payload":"cA==","signature":"c2ln"})");
  EXPECT_EQ(SignedEnvelope::deserialize(R"(["cA==","c2ln"])"), read);
  EXPECT_EQ(SignedEnvelope::deserialize_value(nlohmann::json::parse(read->serialize())), read);

  // A repeated member is refused even when both values are equal. Unlike the manifest's notes,
  // neither text of the envelope may be missing, and the array form takes exactly two elements.
  EXPECT_FALSE(SignedEnvelope::deserialize(R"({"payload":"cA==","payload":"cA==","signature":""})"));
  EXPECT_FALSE(SignedEnvelope::deserialize(R"({"payload":"cA=="})"));
  EXPECT_FALSE(SignedEnvelope::deserialize(R"(["cA==","c2ln","x"])"));
  EXPECT_FALSE(SignedEnvelope::deserialize("null"));
}

TEST(ConnectorPolicyRecord, ReadsListingsStrictly) {
  nlohmann::ordered_json policy = {{"schema", 1},
                                   {"connectors", {tesmora::testing::listing_json(rfc8032_key_1())}}};
  auto read = ConnectorPolicy::deserialize(policy.dump());
  ASSERT_TRUE(read.has_value()) << read.error().reason;
  ASSERT_EQ(read->connectors.size(), 1u);
  EXPECT_EQ(read->connectors[0].id, "pohoda");
  EXPECT_EQ(read->connectors[0].used_by, (std::vector<UsedBy>{{"tavrimeno", "pohoda"}}));
  EXPECT_EQ(read->connectors[0].permissions.size(), 3u);

  auto empty = ConnectorPolicy::deserialize(R"({"connectors":[],"schema":1})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->connectors.empty());

  // The order of an object's members does not matter; an array's does.
  EXPECT_EQ(UsedBy::deserialize(nlohmann::json::parse(R"({"layer":"b","app":"a"})")), (UsedBy{"a", "b"}));
  EXPECT_EQ(UsedBy::deserialize(nlohmann::json::parse(R"(["b","a"])")), (UsedBy{"b", "a"}));
  // A missing layer reads as empty, and the next line shows it is still written out, so reading
  // and writing do not give back the same text.
  EXPECT_EQ(UsedBy::deserialize(nlohmann::json::parse(R"({"app":"a"})")), (UsedBy{"a", ""}));
  EXPECT_EQ((UsedBy{"a", ""}).serialize(), R"({"app":"a","layer":""})");

  struct Case {
    const char* why;
    nlohmann::ordered_json policy;
    const char* reason;
  };
  // The bad policies are copies of the one read successfully above, so the added or renamed member
  // is the only cause of refusal.
  auto extra_member = policy;
  extra_member["connectors"][0]["homepage"] = "https://x";
  auto capital_layer = policy;
  // Since a missing layer is allowed, skipping "Layer" as unknown would quietly give an empty
  // layer. Refusing it brings the misspelling to light.
  capital_layer["connectors"][0]["used_by"] = {{{"app", "a"}, {"Layer", "b"}}};
  auto extra_top = policy;
  extra_top["comment"] = "";
  const Case cases[] = {
      {"unknown listing member", extra_member, "unknown field `homepage`"},
      {"UsedBy member spelt with a capital", capital_layer, "unknown field `Layer`"},
      {"unknown policy member", extra_top, "unknown field `comment`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto bad = ConnectorPolicy::deserialize(c.policy.dump());
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(bad.error().reason, HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace tesmora::workspace
