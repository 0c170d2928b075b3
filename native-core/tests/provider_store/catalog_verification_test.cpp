/*
 * Checks the way of a store catalogue from its feed address to an accepted Catalog. A document is
 * an envelope of two base64 texts, the payload and its Ed25519 signature, and verify_catalog()
 * checks it against the signing key in the registry before it reads the payload as a catalogue.
 * accept_catalog_revision() then compares the result with the one stored earlier.
 * fetch_store_catalog() puts the download in front of the verification, and its tests run against
 * local servers that can misbehave on demand.
 */
#include "workspace/provider_store/catalog_verification.hpp"

#include <chrono>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "fakes/fake_publisher.hpp"
#include "fakes/loopback_server.hpp"
#include "provider_store/store_checks.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"
#include "support/publisher_fixtures.hpp"

namespace tesmora::workspace::provider_store {
namespace {

using nlohmann::ordered_json;
using tesmora::testing::ed25519_sign;
using tesmora::testing::FakePublisher;
using tesmora::testing::PublisherAnswer;
using tesmora::testing::rfc8032_key_1;
using tesmora::testing::rfc8032_key_2;
using tesmora::testing::signed_catalog_document;
using tesmora::testing::vexo_catalog;
using tesmora::testing::vexo_definition;
using tesmora::testing::vexo_registry;

// Also the answer for a payload above the size limit, so this text alone does not prove that a
// signature was compared.
constexpr std::string_view kMismatch = "The catalogue signature does not match Tesmora's registry.";
// Also the answer when the revision is equal but the content differs.
constexpr std::string_view kOlder = "The store catalogue is older than the version already verified.";

// Goes through the JSON form of a registry. The address is not checked here, which lets the feed
// tests pass unusable ones and see them refused by the fetch. The result is dereferenced
// unchecked, so the fixture must give a valid registry.
Registry registry_for(std::string_view url, const tesmora::testing::TestSigningKey& key = rfc8032_key_1()) {
  return *Registry::deserialize(std::string_view(vexo_registry(url, key).dump()));
}

// For tests that hand the document over themselves; this address is not contacted.
const Registry kRegistry = registry_for("https://store.example/catalog/latest.json");

// Keeps the order and any repeated ids, which the cases for repeated providers rely on.
ordered_json apps(std::initializer_list<std::string_view> ids) {
  ordered_json list = ordered_json::array();
  for (auto id : ids) list.push_back(vexo_definition(id));
  return list;
}

// Takes both parts as they are, so a test can combine a payload with a signature that does not
// belong to it or with text that is not base64.
std::string envelope_text(std::string_view payload_b64, std::string_view signature_b64) {
  return ordered_json{{"payload", payload_b64}, {"signature", signature_b64}}.dump();
}

// A signed document of exactly `size` bytes (trailing white space pads it)
// whose catalogue is valid.
std::string document_of_size(std::size_t size) {
  // The size is reached in two steps. The payload is padded to 97,000 bytes before signing,
  // because the signature covers its spaces, and stays below the payload limit of 98,304. In
  // base64 that is 129,336 characters. The rest is added after the envelope, where white space
  // does not change the JSON. Both subtractions are unsigned, so the text must be shorter than its
  // target each time.
  std::string payload = vexo_catalog(3, apps({"notes-vexo"})).dump();
  payload.append(97'000 - payload.size(), ' ');
  std::string document = envelope_text(base64_encode(payload), base64_encode(ed25519_sign(rfc8032_key_1(), payload)));
  document.append(size - document.size(), ' ');
  return document;
}

// A key is exactly 32 bytes in padded base64. That makes 44 characters, the last one "=", so the
// cut to 43 removes just the padding and is still refused.
TEST(CatalogVerification, SigningKeyRule) {
  EXPECT_EQ(*decode_signing_key(base64_encode(rfc8032_key_1().public_key)), rfc8032_key_1().public_key);
  for (const std::string& key : {base64_encode(std::string(31, 'k')), base64_encode(std::string(33, 'k')),
                                std::string("not base64"), base64_encode(std::string(32, 'k')).substr(0, 43), std::string()}) {
    SCOPED_TRACE(key);
    EXPECT_THAT(decode_signing_key(key),
                FailsAs("provider_store", "The catalogue contains an invalid signing key."));
  }
}

// Several documents break more than one rule or break a late rule while passing the earlier ones,
// so the message tells which check came first.
TEST(CatalogVerification, DocumentsAreCheckedInOrder) {
  const auto valid = vexo_catalog(4, apps({"notes-vexo", "tasks-vexo"}));
  const std::string payload = valid.dump();
  const std::string signature = base64_encode(ed25519_sign(rfc8032_key_1(), payload));
  std::string tampered = payload;
  // Same length and still valid JSON, so nothing but the signature can reveal the change. The word
  // must occur in the fixture, or replace() throws.
  tampered.replace(tampered.find("Notes"), 5, "Nodes");
  // One byte above the limit. It is signed correctly in its case below, so the size is the reason
  // for the refusal.
  const std::string big(kMaxCatalogPayloadBytes + 1, ' ');
  // Has two faults, a repeated id and an unsupported host_api in its first entry. The expected
  // message is that of the entry, which shows that entries are checked before repeats.
  ordered_json bad_entry_first = vexo_catalog(1, apps({"notes-vexo", "notes-vexo"}));
  bad_entry_first["apps"][0]["host_api"] = 4;
  ordered_json too_many = vexo_catalog(1, ordered_json::array());
  for (int i = 0; i < 129; ++i) too_many["apps"].push_back(vexo_definition("vexo-" + std::to_string(i)));
  ordered_json schema_two = valid;
  schema_two["schema"] = 2;
  // Added outside the signed payload, so the signature still fits and the envelope itself has to
  // refuse unknown members.
  ordered_json extra_member = ordered_json::parse(signed_catalog_document(valid));
  extra_member["comment"] = "x";

  struct Case {
    const char* name;
    std::string document;
    Registry registry;
    std::string code;
    std::string_view message;
  };
  // The rows go from the outside in: envelope, base64, payload size, registry key, signature, and
  // then the catalogue with its schema, number of entries and repeats. An empty message means that
  // only the code is compared.
  const std::vector<Case> cases = {
      {"extra envelope member", extra_member.dump(), kRegistry, "invalid_data", ""},
      {"not JSON", "payload", kRegistry, "invalid_data", ""},
      {"payload not base64", envelope_text("@@@@", signature), kRegistry, "provider_store",
       "The catalogue signature is invalid."},
      {"signature not base64", envelope_text(base64_encode(payload), "sig!"), kRegistry, "provider_store",
       "The catalogue signature is invalid."},
      {"payload of 98,305 bytes", envelope_text(base64_encode(big), base64_encode(ed25519_sign(rfc8032_key_1(), big))),
       kRegistry, "provider_store", kMismatch},
      {"registry key of 16 bytes", signed_catalog_document(valid),
       Registry{kRegistry.url, base64_encode(std::string(16, 'k'))}, "provider_store",
       "The catalogue contains an invalid signing key."},
      {"payload changed after signing", envelope_text(base64_encode(tampered), signature), kRegistry, "provider_store",
       kMismatch},
      {"signed by another key", signed_catalog_document(valid, rfc8032_key_2()), kRegistry, "provider_store",
       kMismatch},
      {"payload not a catalogue", signed_catalog_document(ordered_json{{"schema", 1}}), kRegistry, "invalid_data", ""},
      {"schema 2", signed_catalog_document(schema_two), kRegistry, "provider_store",
       "The Vexo catalogue is not supported."},
      {"129 entries", signed_catalog_document(too_many), kRegistry, "provider_store",
       "The Vexo catalogue is not supported."},
      {"repeated id", signed_catalog_document(vexo_catalog(1, apps({"a-vexo", "b-vexo", "a-vexo"}))), kRegistry,
       "provider_store", "The catalogue contains a repeated provider."},
      {"broken entry before the repeat", signed_catalog_document(bad_entry_first), kRegistry, "provider_store",
       "This Vexo definition is not compatible with Tesmora."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_catalog(c.document, c.registry);
    ASSERT_THAT(verified, FailsWith(c.code));
    if (!c.message.empty()) {
      EXPECT_EQ(verified.error().message, c.message);
    }
  }

  // The unchanged document passes, so the refusals above come from the change made in each row.
  const auto verified = verify_catalog(signed_catalog_document(valid), kRegistry);
  ASSERT_THAT(verified, Succeeds());
  EXPECT_EQ(verified->revision, 4u);
  ASSERT_EQ(verified->apps.size(), 2u);
  EXPECT_EQ(verified->apps[1].id, "tasks-vexo");
  // 128 entries and an empty catalogue are fine.
  ordered_json full = vexo_catalog(1, ordered_json::array());
  // The upper end of the range: 128 entries are accepted, while the 129 above are not.
  for (int i = 0; i < 128; ++i) full["apps"].push_back(vexo_definition("vexo-" + std::to_string(i)));
  EXPECT_THAT(verify_catalog(signed_catalog_document(full), kRegistry), Succeeds());
  EXPECT_THAT(verify_catalog(signed_catalog_document(vexo_catalog(0, ordered_json::array())), kRegistry), Succeeds());
}

// A stored revision of 7 accepts 8, refuses 6, and accepts another 7 only if its content is the
// same. A publisher therefore has to raise the number for any change, even of a description. With
// nothing stored, any revision may start, including 0.
TEST(CatalogVerification, RevisionRule) {
  // The default description makes two calls with the same revision equal, which the identical case
  // needs.
  const auto read = [](std::uint64_t revision, std::string_view description = "Keeps the notes of a room.") {
    auto value = vexo_catalog(revision, apps({"notes-vexo"}));
    value["apps"][0]["description"] = description;
    return *Catalog::deserialize(std::string_view(value.dump()));
  };
  const std::optional<Catalog> stored = read(7);
  struct Case {
    const char* name;
    std::optional<Catalog> stored;
    Catalog fresh;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"higher", stored, read(8), true},
      {"same and identical", stored, read(7), true},
      {"same with a changed description", stored, read(7, "Keeps notes."), false},
      {"lower", stored, read(6), false},
      {"none stored, revision 0", std::nullopt, read(0), true},
      {"none stored, revision 3", std::nullopt, read(3), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto accepted = accept_catalog_revision(c.stored, c.fresh);
    if (c.taken) {
      EXPECT_THAT(accepted, Succeeds());
    } else {
      EXPECT_THAT(accepted, FailsAs("provider_store", kOlder));
    }
  }
}

// Serves prepared answers from a local HTTPS publisher and fetches them the way the store does.
class CatalogFeedTest : public ::testing::Test {
 protected:
  // Sets nothing but the registry, so no earlier catalogue takes part in these fetches.
  ProviderStoreState state_for(const std::string& url) const {
    ProviderStoreState state;
    state.registry = registry_for(url);
    return state;
  }
  // The answer has to be in place before the request. The publisher's own certificate file is
  // passed along because its certificate is not one the system would know.
  Result<Catalog> fetch(PublisherAnswer answer) {
    feed_.answer(feed_.feed_path(), std::move(answer));
    return fetch_store_catalog(state_for(feed_.feed_url()), {.extra_ca_file = feed_.ca_file()});
  }

  FakePublisher feed_{{.plain_http = false, .feed_path = "/store/latest.json"}};
};

// A document of exactly the limit passes whether it is sent with a length or in chunks. One byte
// more is refused with different texts: a chunked body announces no length, so its excess shows up
// during reading.
TEST_F(CatalogFeedTest, VerifiesTheServedCatalogueWithinItsBound) {
  const std::string exact = document_of_size(kMaxCatalogDocumentBytes);
  ASSERT_EQ(exact.size(), kMaxCatalogDocumentBytes);
  auto fetched = fetch({.body = exact});
  ASSERT_THAT(fetched, Succeeds());
  EXPECT_EQ(fetched->revision, 3u);
  // One entry, so the catalogue was fetched with a single request.
  EXPECT_THAT(feed_.requested_paths(), ::testing::ElementsAre("/store/latest.json"));
  EXPECT_THAT(fetch({.body = exact, .chunked = true}), Succeeds());

  const std::string over = document_of_size(kMaxCatalogDocumentBytes + 1);
  EXPECT_THAT(fetch({.body = over, .chunked = true}), FailsAs("provider_store", "The catalogue is too large."));
  EXPECT_THAT(fetch({.body = over}), FailsAs("provider_store", "The store returned an invalid catalogue."));
}

// The 404 and 500 answers carry a valid document, so the status alone must be enough to refuse
// them. The redirect must not be followed, even though it stays on the same server.
TEST_F(CatalogFeedTest, FeedFailuresHaveTheirOwnTexts) {
  const std::string good = signed_catalog_document(vexo_catalog(1, apps({"notes-vexo"})));
  struct Case {
    const char* name;
    PublisherAnswer answer;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"redirect", {.status = 302, .location = "/store/other/latest.json"}, "The store returned an invalid catalogue."},
      {"not found", {.body = good, .status = 404}, "The store returned an invalid catalogue."},
      {"server error", {.body = good, .status = 500}, "The store returned an invalid catalogue."},
      {"dropped mid-body", {.body = good, .drop_after = 40}, "The catalogue download stopped."},
      {"tampered", {.body = signed_catalog_document(vexo_catalog(1, apps({"notes-vexo"})), rfc8032_key_2())},
       kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the log would still hold the requests of earlier rows and the check for one
    // request would fail.
    feed_.clear_log();
    EXPECT_THAT(fetch(c.answer), FailsAs("provider_store", c.message));
    EXPECT_THAT(feed_.requested_paths(), ::testing::ElementsAre("/store/latest.json")) << "one request, no retry";
  }
  // A default state has no registry address. This is reported before any address rule applies.
  EXPECT_THAT(fetch_store_catalog(ProviderStoreState{}, {.extra_ca_file = feed_.ca_file()}),
              FailsAs("provider_store", "The Tesmora store is not configured."));
}

TEST_F(CatalogFeedTest, OnlyLoopbackAddressesMayUsePlainHttp) {
  // A second publisher is needed because the one in the fixture speaks HTTPS.
  FakePublisher plain({.plain_http = true, .feed_path = "/store/latest.json"});
  plain.answer(plain.feed_path(), {.body = signed_catalog_document(vexo_catalog(2, apps({"notes-vexo"})))});
  ASSERT_TRUE(plain.feed_url().starts_with("http://127.0.0.1:"));
  auto fetched = fetch_store_catalog(state_for(plain.feed_url()));
  ASSERT_THAT(fetched, Succeeds());
  EXPECT_EQ(fetched->revision, 2u);

  std::string by_name = plain.feed_url();
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  // Removes the successful request above, so the empty log at the end proves that both refusals
  // came before any connection.
  plain.clear_log();
  EXPECT_THAT(fetch_store_catalog(state_for(by_name)),
              FailsAs("provider_store", "Use a registered HTTPS feed ending in /latest.json."));
  EXPECT_THAT(fetch_store_catalog(state_for("no address")),
              FailsAs("provider_store", "Use a registered HTTPS publisher."));
  EXPECT_TRUE(plain.requested_paths().empty());
}

// The next test shortens the limit, so the default value needs a check of its own.
TEST(CatalogFeedTimeout, TheShippedLimitIsFifteenSeconds) {
  EXPECT_EQ(ProviderStoreOptions{}.feed_timeout, std::chrono::seconds(15));
}

// The limit shortened so the test waits for it, not for the shipped 15 s.
TEST(CatalogFeedTimeout, NoAnswerWithinTheLimitIsUnavailable) {
  // The route holds its answer for 25 seconds, far longer than the client's limit of 600
  // milliseconds.
  tesmora::testing::LoopbackServer server;
  server.route("GET", "/store/latest.json",
               [&](const httplib::Request&, httplib::Response&) { server.hold(std::chrono::seconds(25)); });
  ProviderStoreState state;
  state.registry = registry_for(server.origin() + "/store/latest.json");
  const auto start = std::chrono::steady_clock::now();
  const ProviderStoreOptions options{.extra_ca_file = server.ca_file(), .feed_timeout = std::chrono::milliseconds(600)};
  EXPECT_THAT(fetch_store_catalog(state, options),
              FailsAs("provider_store", "The store is unavailable. Your installed Vexos stay available."));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the client really waited. It lies 50 milliseconds below the limit
  // to allow for timer differences.
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  // Well under the server's hold: the client gave up, the server did not end it.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tesmora::workspace::provider_store
