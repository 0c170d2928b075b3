/*
 * Runs the manifest verifier, the publisher address check and the version parser over tables of
 * inputs and compares each refusal by its exact message. Most manifest tests edit a good JSON
 * manifest, have it signed and pass the envelope to `verify_interface_manifest` with a trust
 * record, a module id and a bridge number. Since the signature covers the edited text, a refusal
 * there comes from the rule under test and not from the signature. The signature and size tests
 * build their envelopes directly instead. Where an input breaks two rules, the expected message
 * also fixes which check runs first.
 */
#include "workspace/ui_modules/manifest_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "workspace/ui_modules/interface_errors.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

using tesmora::testing::interface_manifest;
using tesmora::testing::publisher_trust;
using tesmora::testing::RefusedWith;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::sign_interface_manifest;
using tesmora::testing::sign_interface_payload;
namespace msg = messages;

// The page that the manifests in these tests describe; its byte length is what a verified manifest
// must report as its size.
const std::string kPackage = tesmora::testing::html_package("Modulo");

// Signs the manifest exactly as handed in, so a test can change a field first and still have a
// matching signature. The defaults ask for "pohoda" at bridge 3; a test for another module has to
// pass both the id and its bridge.
Result<InterfaceManifest> verify(const nlohmann::ordered_json& manifest, std::string_view module = "pohoda",
                                 std::uint32_t bridge = 3, const Trust& trust = publisher_trust()) {
  return verify_interface_manifest(sign_interface_manifest(manifest), trust, module, bridge);
}

TEST(VerifyInterfaceManifest, AnswersTheSignedManifest) {
  const auto manifest = interface_manifest("pohoda", "1.0.1", kPackage);
  auto verified = verify(manifest);
  // Stops the test here on a refusal, because the lines below dereference the result.
  ASSERT_THAT(verified, Succeeds());
  EXPECT_EQ(verified->version, "1.0.1");
  EXPECT_EQ(verified->sha256, manifest["sha256"]);
  EXPECT_EQ(verified->size, kPackage.size());
  // The address comes back as the manifest wrote it, still relative and not joined to the feed
  // address.
  EXPECT_EQ(verified->url, "package.html");
}

// The order pinned here is key decoding, signature decoding, payload decoding, signature match and
// then manifest parsing. A change that swaps two steps changes the message for inputs that fail
// both.
TEST(VerifyInterfaceManifest, DecodesAndChecksTheSignatureInStepOrder) {
  const std::string payload = interface_manifest("pohoda", "1.0.1", kPackage).dump();
  const SignedEnvelope good = sign_interface_payload(payload);
  Trust trust = publisher_trust();

  // The inner braces of a row fill the envelope as payload first, signature second.
  struct Case {
    const char* why;
    std::string public_key;
    SignedEnvelope envelope;
    std::string_view message;
  };
  // The raw key bytes, not their base64 form, so that rows can cut or extend them before encoding.
  // An Ed25519 public key has 32 bytes; 31 or 33 still decode as base64, so they are refused as a
  // mismatch and not as an invalid key.
  const std::string key = rfc8032_key_1().public_key;
  // The first two rows carry two faults each. With key "AAAA=" and signature "!" the key is
  // reported; with payload "!" and signature "c2ln=" the signature is reported. The row signed
  // over the base64 text shows that the signature must cover the decoded payload bytes. The last
  // row has a good signature, so it gets past the match and fails as a manifest.
  const Case cases[] = {
      {"key not base64 (before the signature)", "AAAA=", {good.payload, "!"}, msg::kKeyInvalid},
      {"signature not base64 (before the payload)", trust.public_key, {"!", "c2ln="}, msg::kSignatureInvalid},
      {"payload not base64", trust.public_key, {"cA=", good.signature}, msg::kManifestInvalid},
      {"key of 31 bytes", base64_encode(key.substr(0, 31)), good, msg::kSignatureMismatch},
      {"key of 33 bytes", base64_encode(key + "x"), good, msg::kSignatureMismatch},
      {"another publisher's key", base64_encode(rfc8032_key_2().public_key), good, msg::kSignatureMismatch},
      {"signature over the base64 text",
       trust.public_key,
       {good.payload, base64_encode(tesmora::testing::ed25519_sign(rfc8032_key_1(), good.payload))},
       msg::kSignatureMismatch},
      {"signature of 63 bytes", trust.public_key, {good.payload, base64_encode(std::string(63, 'x'))},
       msg::kSignatureMismatch},
      {"signed text that is not a manifest", trust.public_key, sign_interface_payload("{\"schema\":1}"),
       msg::kManifestInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Overwriting the shared trust is harmless to later rows, since each row took its own copy of
    // the key when the table was built.
    trust.public_key = c.public_key;
    EXPECT_THAT(verify_interface_manifest(c.envelope, trust, "pohoda", 3), RefusedWith(c.message));
  }
}

// The bound applies to the decoded bytes: 16 × 1,024 = 16,384 is accepted and 16,385 is refused,
// although both texts are correctly signed.
TEST(VerifyInterfaceManifest, BoundsThePayloadAtSixteenKibibytesBeforeParsing) {
  // JSON white space after the manifest pads the signed bytes to the bound.
  std::string payload = interface_manifest("pohoda", "1.0.1", kPackage).dump();
  // This pads only while the manifest is shorter than the bound; a longer one would be cut and no
  // longer parse.
  payload.resize(16'384, ' ');
  EXPECT_THAT(verify_interface_manifest(sign_interface_payload(payload), publisher_trust(), "pohoda", 3),
              Succeeds());
  // One more space makes 16,385 bytes. The JSON is still valid and the signature genuine, so the
  // length alone causes the refusal.
  payload.push_back(' ');
  EXPECT_THAT(verify_interface_manifest(sign_interface_payload(payload), publisher_trust(), "pohoda", 3),
              RefusedWith(msg::kSignatureMismatch));
  // Over the bound even text that is no manifest is refused as not matching:
  // it is never parsed.
  EXPECT_THAT(verify_interface_manifest(sign_interface_payload(std::string(16'385, '{')), publisher_trust(),
                                        "pohoda", 3),
              RefusedWith(msg::kSignatureMismatch));
}

// Each row replaces one field of an otherwise good manifest, so its message belongs to that field.
TEST(VerifyInterfaceManifest, ChecksVersionBridgeAndMetadata) {
  struct Case {
    const char* why;
    const char* key;
    // Held as JSON because the replaced field may be a number, as for size, or a string, as for
    // the digest.
    nlohmann::ordered_json value;
    // The module id and the bridge below are what the caller asks for; the manifest is first built
    // for the same id.
    std::string_view module;
    std::uint32_t bridge;
    std::string_view message;  // empty: accepted
  };
  std::string notes_2000;  // 1,000 two-byte characters
  // U+00E8 takes two bytes in UTF-8, so 1,000 rounds give 2,000 bytes, the longest notes accepted
  // here.
  for (int i = 0; i < 1'000; ++i) notes_2000 += "\u00e8";
  // A host_api of 4 passes at bridge 4 but is refused at bridge 3 and also at bridge 5, so a lower
  // number is not enough to be accepted. Zero is refused for all three kinds of module. The size
  // limit is 8 × 1,024 × 1,024 = 8,388,608 bytes inclusive, and the digest needs exactly 64 hex
  // digits in either case.
  const Case cases[] = {
      {"pre-release version", "version", "1.0.0-rc", "pohoda", 3, msg::kVersionInvalid},
      {"schema 2", "schema", 2, "pohoda", 3, msg::kBridgeMismatch},
      {"module of another id", "module", "pohoda", "tavrimeno", 4, msg::kBridgeMismatch},
      {"module differing in case", "module", "Pohoda", "pohoda", 3, msg::kBridgeMismatch},
      {"host_api 4 for tavrimeno", "host_api", 4, "tavrimeno", 4, ""},
      {"host_api 4 for pohoda", "host_api", 4, "pohoda", 3, msg::kBridgeMismatch},
      {"host_api 4 for a provider", "host_api", 4, "acme", 5, msg::kBridgeMismatch},
      {"host_api 5 for a provider", "host_api", 5, "acme", 5, ""},
      {"host_api 0 for pohoda", "host_api", 0, "pohoda", 3, msg::kBridgeMismatch},
      {"host_api 0 for tavrimeno", "host_api", 0, "tavrimeno", 4, msg::kBridgeMismatch},
      {"host_api 0 for a provider", "host_api", 0, "acme", 5, msg::kBridgeMismatch},
      {"size 0", "size", 0, "pohoda", 3, msg::kMetadataInvalid},
      {"size 8 MiB", "size", 8'388'608, "pohoda", 3, ""},
      {"size 8 MiB + 1", "size", 8'388'609, "pohoda", 3, msg::kMetadataInvalid},
      {"upper-case digest", "sha256", std::string(64, 'F'), "pohoda", 3, ""},
      {"digest of 63 digits", "sha256", std::string(63, 'a'), "pohoda", 3, msg::kMetadataInvalid},
      {"digest with a non-hex letter", "sha256", std::string(63, 'a') + "g", "pohoda", 3, msg::kMetadataInvalid},
      {"notes of 2,000 bytes", "notes", notes_2000, "pohoda", 3, ""},
      {"notes of 2,001 bytes", "notes", std::string(2'001, 'n'), "pohoda", 3, msg::kMetadataInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto manifest = interface_manifest(c.module, "1.0.1", kPackage);
    // Written before signing; for "module of another id" this turns a manifest built for
    // "tavrimeno" into one for "pohoda" while the caller still asks for "tavrimeno".
    manifest[c.key] = c.value;
    auto verified = verify(manifest, c.module, c.bridge);
    if (c.message.empty()) {
      EXPECT_THAT(verified, Succeeds());
    } else {
      EXPECT_THAT(verified, RefusedWith(c.message));
    }
  }
}

// The package address is resolved against the feed, must meet the address rules itself and must
// then share the feed's scheme, host and port.
TEST(VerifyInterfaceManifest, ResolvesThePackageAgainstTheFeedAndKeepsItsOrigin) {
  struct Case {
    const char* why;
    std::string_view feed;
    std::string_view url;
    std::string_view message;  // empty: accepted
  };
  // Host case and the default port do not count as differences: PUBLISHER.example:443 is the same
  // origin as publisher.example over https. An http package of an https feed also differs in
  // origin, yet it is reported as a disallowed address, so that rule is applied before the origins
  // are compared. On loopback the port still counts: 8123 and 8124 are two origins.
  const Case cases[] = {
      {"bare file name", "https://publisher.example/modules/feed.json", "pohoda.html", ""},
      {"path below the feed", "https://publisher.example/modules/feed.json", "v1/pohoda.html", ""},
      {"path from the root", "https://publisher.example/modules/feed.json", "/other/pohoda.html", ""},
      {"absolute on the feed's origin", "https://publisher.example/feed.json",
       "https://PUBLISHER.example:443/p.html", ""},
      {"another host", "https://publisher.example/feed.json", "https://cdn.example/p.html", msg::kPackageOrigin},
      {"another port", "https://publisher.example/feed.json", "https://publisher.example:8443/p.html",
       msg::kPackageOrigin},
      {"http package of an https feed", "https://publisher.example/feed.json", "http://publisher.example/p.html",
       msg::kAddressNotAllowed},
      {"package with a query", "https://publisher.example/feed.json", "p.html?v=1", msg::kAddressNotAllowed},
      {"package with a login", "https://publisher.example/feed.json", "https://u@publisher.example/p.html",
       msg::kAddressNotAllowed},
      {"unparsable package", "https://publisher.example/feed.json", "https://[::1/p.html",
       msg::kPackageAddressInvalid},
      {"package on another scheme", "https://publisher.example/feed.json", "ftp://publisher.example/p.html",
       msg::kPackageAddressInvalid},
      {"loopback http with a port", "http://127.0.0.1:8123/feed.json", "p.html", ""},
      {"loopback http on another port", "http://127.0.0.1:8123/feed.json", "http://127.0.0.1:8124/p.html",
       msg::kPackageOrigin},
      {"feed that breaks the rules", "http://publisher.example/feed.json", "p.html", msg::kAddressNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto manifest = interface_manifest("pohoda", "1.0.1", kPackage);
    manifest["url"] = c.url;
    // The feed is part of the trust record and not of the manifest, so it changes here while the
    // key stays the same.
    auto verified = verify(manifest, "pohoda", 3, publisher_trust(rfc8032_key_1(), c.feed));
    if (c.message.empty()) {
      EXPECT_THAT(verified, Succeeds());
    } else {
      EXPECT_THAT(verified, RefusedWith(c.message));
    }
  }
}

TEST(CheckPublisherAddress, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::string_view address;
    std::string_view message;  // empty: accepted
    // The normalized address expected back; it is compared for accepted rows alone.
    std::string_view href;
  };
  const Case cases[] = {
      {"https://Publisher.EXAMPLE", "", "https://publisher.example/"},
      {"https://publisher.example:443/a/../feed.json", "", "https://publisher.example/feed.json"},
      {"http://127.0.0.1:8080/feed.json", "", "http://127.0.0.1:8080/feed.json"},
      {"http://[::1]/feed.json", "", "http://[::1]/feed.json"},
      {"http://localhost:8080/feed.json", msg::kAddressNotAllowed, ""},
      {"http://publisher.example/feed.json", msg::kAddressNotAllowed, ""},
      {"https://user@publisher.example/feed.json", msg::kAddressNotAllowed, ""},
      {"https://:secret@publisher.example/feed.json", msg::kAddressNotAllowed, ""},
      {"https://publisher.example/feed.json?channel=beta", msg::kAddressNotAllowed, ""},
      {"https://publisher.example/feed.json?", msg::kAddressNotAllowed, ""},
      {"https://publisher.example/feed.json#top", msg::kAddressNotAllowed, ""},
      {"publisher.example/feed.json", msg::kFeedAddressInvalid, ""},
      {"ftp://publisher.example/feed.json", msg::kFeedAddressInvalid, ""},
      {"", msg::kFeedAddressInvalid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto checked = check_publisher_address(c.address);
    if (c.message.empty()) {
      ASSERT_THAT(checked, Succeeds());
      EXPECT_EQ(checked->href(), c.href);
    } else {
      EXPECT_THAT(checked, RefusedWith(c.message));
    }
  }
}

TEST(ParseReleaseVersion, AcceptsThreeShortNumbersAndOrdersThemAsTriples) {
  // Each part may have up to six digits, so 999999 is the largest; a lone zero is allowed.
  for (const std::string_view text : {"0.0.0", "1.0.1", "999999.999999.999999", "10.20.30"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_release_version(text), Succeeds());
  }
  // Leading zeros, signs, spaces, suffixes, empty parts and a count other than three are refused.
  // "1234567.0.0" fails by having seven digits in a part.
  for (const std::string_view text : {"01.0.0", "1.00.0", "1.0", "1.0.0.0", "1.0.0-rc", "1234567.0.0", "1..0",
                                      "", "+1.0.0", " 1.0.0", "1.0.a", "1.0.0."}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_release_version(text), RefusedWith(msg::kVersionInvalid));
  }
  // Dereferences without a check, so pass it only text that parses.
  const auto v = [](std::string_view text) { return *parse_release_version(text); };
  EXPECT_EQ(v("999999.999999.999999"), (ReleaseVersion{999'999, 999'999, 999'999}));
  // Compared as numbers, 10 is greater than 9; compared as text, "1.0.10" would sort before
  // "1.0.9".
  EXPECT_GT(v("1.0.10"), v("1.0.9"));
  // The first part decides before the later ones are looked at, so 2.0.0 beats 1.99.99.
  EXPECT_GT(v("2.0.0"), v("1.99.99"));
  EXPECT_GT(v("1.2.0"), v("1.1.9"));
  EXPECT_EQ(v("1.2.3"), v("1.2.3"));
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules
