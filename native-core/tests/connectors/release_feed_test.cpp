/*
 * Exercises the connector release path from the signature primitive up to the HTTP download,
 * comparing error codes and user-facing texts exactly. The common pattern is to take a good
 * manifest, sign its JSON text into an envelope, spoil one detail, and pass the envelope with a
 * listing, which carries the publisher's key, to the verifier. A changed manifest has to be signed
 * again, or the signature failure would hide the rule being tested. Version parsing, the host
 * version check and the feed address rules are tested alone, and the last tests join the pieces by
 * downloading from a loopback server.
 */
#include "workspace/connectors/release_feed.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "fakes/loopback_server.hpp"
#include "http/http_client.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"
#include "workspace/connectors/release_version.hpp"

namespace tesmora::workspace {
namespace {

using nlohmann::ordered_json;
using tesmora::testing::ed25519_sign;
using tesmora::testing::from_hex;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::signed_envelope_json;
using tesmora::testing::valid_manifest;

constexpr const char* kNotGenuine =
    "This download isn\u2019t a genuine Tesmora connector, so it wasn\u2019t installed. Nothing was changed.";
constexpr const char* kInvalidVersion = "The connector release has an invalid version.";

// The fixture goes through its text form to give deserialize a plain nlohmann::json. The result is
// dereferenced without a check, so a key passed here must still give a valid listing.
Listing test_listing(const tesmora::testing::TestSigningKey& key = rfc8032_key_1()) {
  return *Listing::deserialize(nlohmann::json::parse(tesmora::testing::listing_json(key).dump()));
}

// Dereferences the parsed envelope directly, so a mutation may spoil the values but must keep the
// envelope's shape. A misshapen envelope is tested through fetch_latest_release instead.
SignedEnvelope envelope_of(const ordered_json& envelope) {
  return *SignedEnvelope::deserialize(envelope.dump());
}

TEST(Ed25519, MatchesTheRfc8032TestVectors) {
  const auto sig1 = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
      "d25bf5f0595bbe24655141438e7a100b");
  const auto sig2 = from_hex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
      "387b2eaeb4302aeeb00d291612bb0c00");
  // Ed25519 signing is deterministic: the same key and message give the same 64 bytes, which is
  // why a signature can be compared for equality here.
  EXPECT_EQ(ed25519_sign(rfc8032_key_1(), ""), sig1);
  EXPECT_EQ(ed25519_sign(rfc8032_key_2(), "\x72"), sig2);
  EXPECT_TRUE(ed25519_verify(rfc8032_key_1().public_key, "", sig1));
  EXPECT_TRUE(ed25519_verify(rfc8032_key_2().public_key, "\x72", sig2));
  // 0x72 and 0x73 differ in a single bit, which is enough to make the signature invalid.
  EXPECT_FALSE(ed25519_verify(rfc8032_key_2().public_key, "\x73", sig2));
  // One byte short: the length must be refused as a plain false, without an error or a read past
  // the end.
  EXPECT_FALSE(ed25519_verify(rfc8032_key_2().public_key, "\x72", sig2.substr(0, 63)));
}

TEST(ReleaseFeed, VerifiesASignedManifest) {
  const auto payload = valid_manifest().dump();
  auto manifest = verify_connector_release(envelope_of(signed_envelope_json(payload)), test_listing());
  ASSERT_THAT(manifest, Succeeds());
  EXPECT_EQ(manifest->version, "1.4.2");
  // The host check is a separate step that verification does not perform. The "api 4" row below
  // verifies although the host check refuses that api.
  EXPECT_THAT(check_min_host_version(*manifest), Succeeds());
}

// S + L, where L is the order of the Ed25519 group: the same point equation
// holds, so only the S-below-L rule of RFC 8032 refuses it.
std::string add_group_order_to_s(std::string signature) {
  // Little-endian, as S is in a signature: index 0 is the least significant byte, so the addition
  // runs upwards and carries into the next index.
  const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S fills bytes 32 to 63 of the signature; the first half stays as it was. The casts matter
    // where char is signed: 0xed would otherwise enter the sum as a negative number. For example,
    // 0x20 + 0xed is 0x10d, which stores 0x0d and carries 1.
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // No carry is lost after the last byte: S is below L, and L is below 2^253, so the sum fits in
  // 32 bytes.
  return signature;
}

TEST(ReleaseFeed, EachMutationGivesItsError) {
  const auto key1 = rfc8032_key_1();
  using Mutate = std::function<void(ordered_json& manifest, ordered_json& envelope, Listing& listing)>;
  // Re-signs the payload after a change of the manifest.
  const auto sign = [](ordered_json& envelope, const std::string& payload) {
    // Replaces the whole envelope, so a case that also edits the envelope must do so after this
    // call or lose its edit.
    envelope = signed_envelope_json(payload);
  };
  // Builds a mutation that sets one manifest member and signs the result, so the signature is good
  // and the refusal comes from the value itself.
  const auto member = [&](const char* key, ordered_json value) -> Mutate {
    // Captures by copy because the returned function runs in the loop below, long after key and
    // value have gone out of scope.
    return [=](ordered_json& m, ordered_json& e, Listing&) {
      m[key] = value;
      sign(e, m.dump());
    };
  };
  const auto array_of = [&](std::size_t elements) -> Mutate {
    // Turns the manifest into an array of its values in member order, which ordered_json
    // preserves, then cuts from the end. The loop can only shorten: a count above the number of
    // members would leave the array at that number.
    return [=](ordered_json& m, ordered_json& e, Listing&) {
      ordered_json array = ordered_json::array();
      for (const auto& [k, v] : m.items()) array.push_back(v);
      while (array.size() > elements) array.erase(array.size() - 1);
      sign(e, array.dump());
    };
  };
  struct Case {
    const char* why;
    Mutate mutate;
    const char* code;  // nullptr: verifies
    // Rows that give no message expect the general text; just the version rows override it.
    const char* message = kNotGenuine;
  };
  // Put together as text because a JSON object value holds one entry per key. substr(1) drops the
  // opening brace, and the new prefix supplies another one together with the extra "connector"
  // member.
  const std::string duplicate = R"({"connector":"pohoda",)" + valid_manifest().dump().substr(1);
  // Size and length limits come in pairs, the largest accepted value beside the first refused one,
  // so an off-by-one change in a limit fails a row.
  const Case cases[] = {
      {"signature over the base64 text",
       [&](ordered_json&, ordered_json& e, Listing&) {
         // The signature must cover the decoded payload bytes. This one is made with the right key
         // but over the encoded text, so it must fail.
         e["signature"] = base64_encode(ed25519_sign(key1, e["payload"].get<std::string>()));
       },
       "connector_not_genuine"},
      {"signature with S + L",
       [&](ordered_json&, ordered_json& e, Listing&) {
         const auto sig = *base64_decode(e["signature"].get<std::string>());
         // Encoded again as proper base64, so the decoder accepts it and the range check on S has
         // to do the refusing.
         e["signature"] = base64_encode(add_group_order_to_s(sig));
       },
       "connector_not_genuine"},
      {"signature of 63 bytes",
       [&](ordered_json&, ordered_json& e, Listing&) {
         e["signature"] = base64_encode(base64_decode(e["signature"].get<std::string>())->substr(0, 63));
       },
       "connector_not_genuine"},
      {"another publisher's key",
       [&](ordered_json&, ordered_json&, Listing& l) { l.public_key = base64_encode(rfc8032_key_2().public_key); },
       "connector_not_genuine"},
      {"key without its padding",
       [&](ordered_json&, ordered_json&, Listing& l) { l.public_key.pop_back(); },
       "connector_not_genuine"},
      {"key of 31 bytes",
       [&](ordered_json&, ordered_json&, Listing& l) { l.public_key = base64_encode(key1.public_key.substr(1)); },
       "connector_not_genuine"},
      {"payload with stray bits in its last character",
       [&](ordered_json& m, ordered_json& e, Listing&) {
         // A payload of 3n+1 bytes ending in "}" is encoded ending "fQ==";
         // "fR==" decodes to the same bytes in a lax decoder.
         auto payload = m.dump();
         while (payload.size() % 3 != 1) payload.insert(payload.size() - 1, " ");
         // The spaces go in before the closing brace, so the text is still valid JSON ending in
         // "}". A payload of 300 bytes gets one space, since 301 % 3 is 1.
         sign(e, payload);
         auto text = e["payload"].get<std::string>();
         // A failed ASSERT leaves just this lambda, not the test, so the loop would still go on to
         // verify the unedited envelope.
         ASSERT_EQ(text.substr(text.size() - 4), "fQ==");
         // "}" is 0x7D, bits 01111101. The first six give "f"; the last two, followed by four zero
         // bits, give "Q". "R" sets the lowest of those four unused bits. The decoded bytes and
         // their signature stay the same, so a strict decoder is what refuses this.
         text[text.size() - 3] = 'R';
         e["payload"] = text;
       },
       "connector_not_genuine"},
      {"payload padded to 65,536 bytes",
       [&](ordered_json& m, ordered_json& e, Listing&) {
         auto text = m.dump();
         // JSON permits trailing whitespace, so padding changes the size and nothing else. The
         // limit applies to the decoded payload and is inclusive.
         text.resize(65'536, ' ');
         sign(e, text);
       },
       nullptr},
      {"payload of 65,537 bytes",
       [&](ordered_json& m, ordered_json& e, Listing&) {
         auto text = m.dump();
         text.resize(65'537, ' ');
         // Signed after the padding, so the single extra byte is the sole reason for refusal.
         sign(e, text);
       },
       "connector_not_genuine"},
      {"duplicate keys", [&](ordered_json&, ordered_json& e, Listing&) { sign(e, duplicate); },
       "connector_not_genuine"},
      {"array of 10", array_of(10), "connector_not_genuine"},
      {"array of 11", array_of(11), nullptr},
      {"array of 12", array_of(12), nullptr},
      {"version 1.2 with schema 2",
       [&](ordered_json& m, ordered_json& e, Listing&) {
         // Two faults at once settle which one is reported: the version text wins, while schema 2
         // alone, further down, gives the general text.
         m["version"] = "1.2";
         m["schema"] = 2;
         sign(e, m.dump());
       },
       "connector_not_genuine", kInvalidVersion},
      {"min_tesmora 01.0.0", member("min_tesmora", "01.0.0"), "connector_not_genuine", kInvalidVersion},
      {"schema 2", member("schema", 2), "connector_not_genuine"},
      {"api 0", member("api", 0), "connector_not_genuine"},
      {"data_version 0", member("data_version", 0), "connector_not_genuine"},
      {"upper-case sha256", member("sha256", std::string(64, 'A')), "connector_not_genuine"},
      {"upper-case files_sha256", member("files_sha256", std::string(63, 'b') + "B"), "connector_not_genuine"},
      {"short sha256", member("sha256", std::string(63, 'a')), "connector_not_genuine"},
      {"url starting with a dot", member("url", ".hidden.zip"), "connector_not_genuine"},
      {"url with a slash", member("url", "a/b.zip"), "connector_not_genuine"},
      {"url with a percent sign", member("url", "a%2e.zip"), "connector_not_genuine"},
      {"url with a space", member("url", "a b.zip"), "connector_not_genuine"},
      {"empty url", member("url", ""), "connector_not_genuine"},
      {"url of 201 bytes", member("url", std::string(201, 'a')), "connector_not_genuine"},
      {"url of 200 bytes", member("url", std::string(200, 'a')), nullptr},
      {"url of letters, digits, dots, underscores, hyphens", member("url", "Pohoda_1.4-2.zip"), nullptr},
      {"size 0", member("size", 0), "connector_not_genuine"},
      {"size 134,217,729", member("size", 134'217'729), "connector_not_genuine"},
      {"size 134,217,728", member("size", 134'217'728), nullptr},
      {"notes of 2,000 bytes", member("notes", std::string(2'000, 'n')), nullptr},
      {"notes of 2,001 bytes", member("notes", std::string(2'001, 'n')), "connector_not_genuine"},
      {"platform in another case", member("platform", "Windows-x86_64"), "connector_not_genuine"},
      {"another connector", member("connector", "tavrimeno-folder-sync"), "connector_not_genuine"},
      {"api 4 verifies (the host check refuses it)", member("api", 4), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Built afresh for each row, so one mutation cannot leak into the next.
    auto manifest = valid_manifest();
    auto envelope = signed_envelope_json(manifest.dump());
    auto listing = test_listing();
    c.mutate(manifest, envelope, listing);
    // The envelope is converted after the mutation, since the mutations edit its JSON form.
    const auto result = verify_connector_release(envelope_of(envelope), listing);
    if (c.code == nullptr) {
      EXPECT_THAT(result, Succeeds());
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which needs a failed
      // result.
      ASSERT_THAT(result, FailsWith(c.code));
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(ReleaseVersion, ReadsOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<ReleaseVersion> version;
  };
  // A part may have six digits but not seven, and no leading zero unless it is just "0". A plus
  // sign in front of digits is read as part of the number, while a lone "+" or a minus sign is
  // refused.
  const Case cases[] = {
      {"1.2.3", ReleaseVersion{1, 2, 3}},   {"0.0.0", ReleaseVersion{0, 0, 0}},
      {"999999.0.0", ReleaseVersion{999999, 0, 0}}, {"1.+2.3", ReleaseVersion{1, 2, 3}},
      {"1234567.0.0", std::nullopt},        {"01.2.3", std::nullopt},
      {"1.2", std::nullopt},                {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},               {"1.2.3.", std::nullopt},
      {"1.-2.3", std::nullopt},             {"", std::nullopt},
      {"+.1.2", std::nullopt},              {"1.2.x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_release_version(c.text);
    if (c.version) {
      ASSERT_THAT(read, Succeeds());
      EXPECT_EQ(*read, *c.version);
    } else {
      ASSERT_THAT(read, FailsWith("connector_not_genuine"));
      EXPECT_EQ(read.error().message, kInvalidVersion);
    }
  }
}

TEST(ReleaseFeed, HostVersionCheckComparesNumbersAndWantsApi3) {
  struct Case {
    const char* min_tesmora;
    std::uint32_t api;
    const char* code;  // nullptr: passes
  };
  // The rows place the host at 0.16.1: that minimum passes and 0.16.2 does not, so raising the
  // host version means revising them. 0.9.99 passes because the parts are compared as numbers; as
  // text, "9" would sort after "16". The api must be exactly 3, and an unreadable version gets the
  // not-genuine code instead.
  const Case cases[] = {
      {"0.16.1", 3, nullptr},
      {"0.9.99", 3, nullptr},
      {"0.16.2", 3, "connector_needs_tesmora"},
      {"0.17.0", 3, "connector_needs_tesmora"},
      {"1.0.0", 3, "connector_needs_tesmora"},
      {"0.1.0", 2, "connector_needs_tesmora"},
      {"0.1.0", 4, "connector_needs_tesmora"},
      {"0.1", 3, "connector_not_genuine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.min_tesmora) + " api " + std::to_string(c.api));
    // Filled in by hand, without a signature: the check takes a bare manifest and relies on the
    // caller having verified it.
    ConnectorManifest manifest;
    manifest.min_tesmora = c.min_tesmora;
    manifest.api = c.api;
    const auto result = check_min_host_version(manifest);
    if (c.code == nullptr) {
      EXPECT_THAT(result, Succeeds());
    } else {
      EXPECT_THAT(result, FailsWith(c.code));
    }
  }
  ConnectorManifest newer;
  newer.min_tesmora = "0.17.0";
  newer.api = 3;
  EXPECT_EQ(check_min_host_version(newer).error().message,
            "This connector version needs a newer Tesmora. Update Tesmora, then try again.");
}

TEST(ReleaseFeed, FeedAddressRules) {
  // https may name any host and port, and scheme and host ignore case. Plain http is accepted only
  // for a loopback address, judged after parsing, so 127.1 and 0x7f.0.0.1 count as 127.0.0.1.
  const char* const accepted[] = {
      "https://feeds.example/latest.json",
      "https://feeds.example:8443/feeds/pohoda/latest.json",
      "HTTPS://Feeds.Example/latest.json",
      "http://127.0.0.1/latest.json",
      "http://127.1:8080/latest.json",
      "http://0x7f.0.0.1/latest.json",
      "http://[::1]:9/x/latest.json",
      "http://[0:0::1]/latest.json",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    auto url = validate_feed_url(text);
    ASSERT_THAT(url, Succeeds());
  }
  // The returned URL holds the normalised address, not the text that was passed in.
  EXPECT_EQ(validate_feed_url("http://127.1:8080/latest.json")->href(), "http://127.0.0.1:8080/latest.json");

  const char* const refused[] = {
      "https://feeds.example/latest.json/",   "https://feeds.example/Latest.json",
      "https://feeds.example/xlatest.json",   "https://feeds.example/latest%2Ejson",
      "http://feeds.example/latest.json",     "http://localhost/latest.json",
      "https://user@feeds.example/latest.json", "https://:pw@feeds.example/latest.json",
      "https://feeds.example/latest.json?",   "https://feeds.example/latest.json?v=1",
      "https://feeds.example/latest.json#",   "tesmora://localhost/latest.json",
      "ftp://feeds.example/latest.json",      "latest.json",
      "https:///latest.json",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const auto url = validate_feed_url(text);
    ASSERT_THAT(url, FailsWith("connector_policy"));
    EXPECT_EQ(url.error().message, "The connector feed in this Tesmora is not valid.");
  }
}

class FetchLatestRelease : public ::testing::Test {
 protected:
  // Needs the running server's CA file, hence SetUp, which runs once server_ has been constructed.
  void SetUp() override { client_ = tesmora::testing::loopback_download_client(server_.ca_file()); }
  Listing listing() const {
    return *Listing::deserialize(nlohmann::json::parse(
        tesmora::testing::listing_json(rfc8032_key_1(), server_.origin() + "/feeds/latest.json").dump()));
  }
  void serve(std::string body) {
    // The handler copies the body because it runs later, when a request arrives. Calling serve
    // again in one test must replace the earlier answer, which the size test depends on.
    server_.route("GET", "/feeds/latest.json", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }

  // Declared before client_, so the client is destroyed first, while its server still exists.
  tesmora::testing::LoopbackServer server_;
  std::unique_ptr<http::HttpClient> client_;
};

TEST_F(FetchLatestRelease, ReturnsTheEnvelopeAsReceivedWithItsManifest) {
  auto envelope = signed_envelope_json(valid_manifest().dump());
  // An unknown envelope member must not cause a refusal.
  envelope["mirror"] = "ignored";
  serve(envelope.dump());
  auto latest = fetch_latest_release(*client_, "Pohoda connector", listing());
  ASSERT_THAT(latest, Succeeds());
  EXPECT_EQ(latest->manifest.url, "pohoda-1.4.2.zip");
  EXPECT_EQ(latest->envelope.payload, envelope["payload"]);
  // The returned envelope can be verified again later, so the fetch must hand back its payload and
  // signature unaltered.
  EXPECT_THAT(verify_connector_release(latest->envelope, listing()), Succeeds());
}

TEST_F(FetchLatestRelease, SizeAndShapeFailuresHaveTheirOwnCodes) {
  auto envelope = signed_envelope_json(valid_manifest().dump());
  auto text = envelope.dump();
  // The response limit is 131,072 bytes, inclusive. It covers the whole body and is separate from
  // the 65,536-byte limit on the decoded payload.
  text.resize(131'072, ' ');
  serve(text);
  EXPECT_THAT(fetch_latest_release(*client_, "Pohoda connector", listing()), Succeeds());

  text.push_back(' ');
  serve(text);
  const auto too_big = fetch_latest_release(*client_, "Pohoda connector", listing());
  // Too large a body counts as a failed download, not as a forged release, so the user is told to
  // try again.
  ASSERT_THAT(too_big, FailsWith("connector_download_failed"));
  EXPECT_EQ(too_big.error().message,
            "Couldn\u2019t download the Pohoda connector. Check the internet connection and try again. "
            "Nothing was changed.");

  // The signature member is missing. The download itself worked, so the code is the not-genuine
  // one.
  serve(R"({"payload":"e30="})");
  EXPECT_THAT(fetch_latest_release(*client_, "Pohoda connector", listing()), FailsWith("connector_not_genuine"));

  auto insecure = listing();
  // Changed after the listing was parsed, which shows that the fetch applies the address rules
  // itself. The policy code tells this apart from a connection that failed.
  insecure.feed_url = "http://feeds.example/latest.json";
  EXPECT_THAT(fetch_latest_release(*client_, "Pohoda connector", insecure), FailsWith("connector_policy"));
}

}  // namespace
}  // namespace tesmora::workspace
