/*
 * Checks the rules for accepting an ID token, using RSA keys made at run time and tokens minted in
 * the test, so nothing depends on a network or the real clock. good_header and good_claims
 * describe a token that verify() accepts, and the token tests alter the header, claims, signature,
 * key set or expected nonce and look for success or `oauth_invalid`. The kid, audience, issuer and
 * nonce in those helpers have to agree with one another, or the altered cases would fail for the
 * wrong reason. The last tests cover the other sign-in helpers: granted scopes, client ids, token
 * fields, random values and the PKCE challenge.
 */
#include "workspace/assistant/id_token.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "fakes/openai_account_fake.hpp"
#include "support/matchers.hpp"

namespace tesmora::workspace::assistant {
namespace {

using tesmora::testing::RsaTestKey;
using tesmora::testing::mint_jwt;

// Handed to verify_id_token as the current time, so the exp and nbf cases can sit exactly on a
// boundary whenever the tests run.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kIssuer = "https://auth.example.test";

// Keys are slow to make: one of each size per test program.
const RsaTestKey& key_2048() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays good across tests, and a run that needs no key does not make one.
  static const RsaTestKey key(2048);
  return key;
}
// Has the same size as key_2048 but is a separate pair, so a refusal that involves it comes from
// the signature or the kid, not from the modulus size.
const RsaTestKey& other_2048() {
  static const RsaTestKey key(2048);
  return key;
}

// The kid has to equal the name passed to jwk() for the signing key, or a token meant to pass
// finds no key.
nlohmann::json good_header() { return {{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}}; }
// The issuer, audience and nonce repeat what verify() expects, and exp lies 600 seconds ahead of
// kNow. A change here needs the same change there.
nlohmann::json good_claims() {
  return {{"iss", kIssuer}, {"aud", "app_1"}, {"sub", "user-1"}, {"email", "a@example.com"},
          {"nonce", "n-1"},  {"exp", kNow + 600}};
}
nlohmann::json key_set(std::initializer_list<nlohmann::json> keys) {
  // Starting from an explicit array makes key_set({}) give an empty list; a default json value
  // would be null instead.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& key : keys) list.push_back(key);
  return {{"keys", std::move(list)}};
}

// The default nonce is the one in good_claims, so plain calls test a sign-in. Passing std::nullopt
// turns the nonce comparison off.
Result<nlohmann::json> verify(std::string_view token, const nlohmann::json& keys, std::optional<std::string_view> nonce = "n-1") {
  return verify_id_token(token, keys, {.audience = "app_1", .issuer = kIssuer, .nonce = nonce, .now = kNow});
}

// A token of exactly `size` bytes, found by padding a claim (and the
// header, for the lengths base64url cannot reach with one part).
std::string token_of_size(std::size_t size) {
  // Unpadded base64url turns 3 bytes into 4 characters, and 1 or 2 left-over bytes into 2 or 3, so
  // no part has a length of 4n + 1. Growing the payload alone therefore skips some totals; a
  // header longer by a few letters shifts the sum and makes them reachable.
  for (std::size_t extra = 0; extra < 4; ++extra) {
    nlohmann::json header = good_header();
    header["x"] = std::string(extra, 'h');
    // Starts somewhat below the target to keep the number of signatures small: for 32,768 the
    // first pad is 24,576 - 600 = 23,976 letters. The subtraction is unsigned, so `size` must be
    // at least 800.
    for (std::size_t pad = size * 3 / 4 - 600; pad < size * 3 / 4; ++pad) {
      nlohmann::json claims = good_claims();
      claims["pad"] = std::string(pad, 'p');
      std::string token = mint_jwt(key_2048(), header, claims);
      if (token.size() == size) return token;
      // The token never gets shorter as the pad grows, so once the size is passed only another
      // header length can help.
      if (token.size() > size) break;
    }
  }
  throw std::runtime_error("no token of that size");
}

TEST(IdToken, AValidTokenGivesItsClaims) {
  const std::string token = mint_jwt(key_2048(), good_header(), good_claims());
  // The signing key stands second, so the lookup has to go by kid and not take the first key.
  auto claims = verify(token, key_set({other_2048().jwk("k0"), key_2048().jwk("k1")}));
  ASSERT_THAT(claims, Succeeds());
  // The result is the whole payload, including claims such as email that have no expected value to
  // compare with.
  EXPECT_EQ(*claims, good_claims());

  // At refresh no nonce is expected: any nonce, or none, passes.
  nlohmann::json no_nonce = good_claims();
  no_nonce.erase("nonce");
  EXPECT_THAT(verify(mint_jwt(key_2048(), good_header(), no_nonce), key_set({key_2048().jwk("k1")}), std::nullopt),
              Succeeds());
  EXPECT_THAT(verify(token, key_set({key_2048().jwk("k1")}), std::nullopt), Succeeds());
}

TEST(IdToken, SizePartsEncodingAndAlgorithmAttacks) {
  const nlohmann::json keys = key_set({key_2048().jwk("k1")});
  // The limit is inclusive. Both tokens are correctly signed and differ by one byte, so only the
  // length can explain the refusal of the second.
  EXPECT_THAT(verify(token_of_size(32'768), keys), Succeeds());
  EXPECT_THAT(verify(token_of_size(32'769), keys), FailsWith("oauth_invalid"));

  const std::string token = mint_jwt(key_2048(), good_header(), good_claims());
  const std::size_t dot = token.rfind('.');
  // The header and payload with the dot between them are the exact bytes that the signature
  // covers.
  const std::string input = token.substr(0, dot);
  auto signed_with_header = [&](const nlohmann::json& header) { return mint_jwt(key_2048(), header, good_claims()); };
  // The header text is 38 bytes, 2 more than a multiple of 3, so one `=` is its proper padding.
  // The signature below is made over the padded text and matches it, which leaves the `=` as the
  // reason for refusal.
  const std::string padded_header = base64url_encode(good_header().dump()) + "=";
  const std::string padded_input = padded_header + input.substr(input.find('.'));
  const std::string cases[] = {
      input,                                                        // two parts
      token + ".",                                                  // four parts
      token + "=",                                                  // padded signature
      padded_input + "." + base64url_encode(key_2048().sign(padded_input)),  // padded header, signed as sent
      signed_with_header({{"alg", "none"}, {"kid", "k1"}}),
      signed_with_header({{"alg", "HS256"}, {"kid", "k1"}}),
      signed_with_header({{"alg", "RS512"}, {"kid", "k1"}}),
      signed_with_header({{"kid", "k1"}}),
      signed_with_header({{"alg", "RS256"}, {"kid", "unknown"}}),
      input + "." + base64url_encode(other_2048().sign(input)),     // signed by another key
      input.substr(0, input.size() - 2) + "." + token.substr(dot + 1),  // payload altered
  };
  for (const auto& c : cases) {
    // Only the start of the token is traced, since a whole one would swamp the output.
    SCOPED_TRACE(c.substr(0, 60));
    EXPECT_THAT(verify(c, keys), FailsWith("oauth_invalid"));
  }
  EXPECT_EQ(verify(input, keys).error().message, "ChatGPT identity validation failed. Start a new sign-in.");
}

TEST(IdToken, KeyChoice) {
  const std::string token = mint_jwt(key_2048(), good_header(), good_claims());
  nlohmann::json ec_key = {{"kty", "EC"}, {"kid", "ec1"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}};
  // jwk() takes a kid, so a key without one is made by erasing it afterwards.
  nlohmann::json no_kid = key_2048().jwk("x");
  no_kid.erase("kid");
  nlohmann::json header_without_kid = good_header();
  header_without_kid.erase("kid");
  const std::string token_without_kid = mint_jwt(key_2048(), header_without_kid, good_claims());
  nlohmann::json header_ec = good_header();
  header_ec["kid"] = "ec1";

  // The first RSA key with the header's kid decides, even when a later one would verify.
  EXPECT_THAT(verify(token, key_set({other_2048().jwk("k1"), key_2048().jwk("k1")})), FailsWith("oauth_invalid"));
  // The same two keys in the other order: the signing key now comes first, and the later duplicate
  // does no harm.
  EXPECT_THAT(verify(token, key_set({key_2048().jwk("k1"), other_2048().jwk("k1")})), Succeeds());
  // A kid carried only by a key of another type.
  EXPECT_THAT(verify(mint_jwt(key_2048(), header_ec, good_claims()), key_set({ec_key, key_2048().jwk("k1")})),
              FailsWith("oauth_invalid"));
  EXPECT_THAT(verify(token, key_set({ec_key, key_2048().jwk("k1")})), Succeeds());
  // No kid on either side.
  EXPECT_THAT(verify(token_without_kid, key_set({ec_key, no_kid})), Succeeds());
  // A missing kid in the header does not mean "try every key": the only key in the set did sign
  // this token, but it has a kid and so does not match.
  EXPECT_THAT(verify(token_without_kid, key_set({key_2048().jwk("k1")})), FailsWith("oauth_invalid"));
  // Unusable key sets.
  for (const nlohmann::json& keys : {nlohmann::json::object(), key_set({}), nlohmann::json{{"keys", key_2048().jwk("k1")}}, nlohmann::json::array()}) {
    // The shapes are an object without `keys`, an empty list, a single key where the list belongs,
    // and an array at the top level. All must come back as an error rather than an exception.
    EXPECT_THAT(verify(token, keys), FailsWith("oauth_invalid")) << keys.dump();
  }
}

TEST(IdToken, ModulusSizes) {
  const RsaTestKey small(1024);
  const RsaTestKey large(4096);
  for (const auto* key : {&small, &key_2048(), &large}) {
    auto result = verify(mint_jwt(*key, good_header(), good_claims()), key_set({key->jwk("k1")}));
    // The 1024-bit token has a matching kid and a correct signature, so its size alone gets it
    // refused.
    if (key == &small) {
      EXPECT_THAT(result, FailsWith("oauth_invalid"));
    } else {
      EXPECT_THAT(result, Succeeds());
    }
  }
}

TEST(IdToken, ClaimChecks) {
  struct Case {
    const char* why;
    const char* member;
    nlohmann::json value;  // null removes the member
    bool passes;
  };
  // Each row changes one claim of an otherwise good token. exp must be later than now, so kNow
  // fails and kNow + 1 passes, while nbf may lie up to 30 seconds ahead. exp must also be a JSON
  // integer: the same moment as a float or as text is refused.
  const Case cases[] = {
      {"aud list holding it", "aud", nlohmann::json{"other", "app_1"}, true},
      {"aud list without it", "aud", nlohmann::json{"other"}, false},
      {"aud number", "aud", 1, false},
      {"aud missing", "aud", nullptr, false},
      {"iss with trailing slash", "iss", std::string(kIssuer) + "/", false},
      {"iss other", "iss", "https://evil.example.test", false},
      {"exp now", "exp", kNow, false},
      {"exp now + 1", "exp", kNow + 1, true},
      {"exp negative", "exp", -5, false},
      {"exp as a float", "exp", static_cast<double>(kNow + 600), false},
      {"exp as text", "exp", std::to_string(kNow + 600), false},
      {"exp missing", "exp", nullptr, false},
      {"nbf now + 30", "nbf", kNow + 30, true},
      {"nbf now + 31", "nbf", kNow + 31, false},
      {"nbf as text is not checked", "nbf", "later", true},
      {"sub empty", "sub", "", false},
      {"sub number", "sub", 5, false},
      {"nonce of another sign-in", "nonce", "n-0", false},
      {"nonce missing", "nonce", nullptr, false},
  };
  const nlohmann::json keys = key_set({key_2048().jwk("k1")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    nlohmann::json claims = good_claims();
    // Because null stands for removal, a claim that is present with the value null cannot be
    // written as a row.
    if (c.value.is_null()) {
      claims.erase(c.member);
    } else {
      claims[c.member] = c.value;
    }
    auto result = verify(mint_jwt(key_2048(), good_header(), claims), keys);
    if (c.passes) {
      EXPECT_THAT(result, Succeeds());
    } else {
      EXPECT_THAT(result, FailsWith("oauth_invalid"));
    }
  }
  // An exponent written in the text itself is a float too.
  const std::string header = base64url_encode(good_header().dump());
  // Written by hand because dump() would not keep the exponent form. 1.9e9 is later than kNow, so
  // the refusal comes from the number's type and not from expiry.
  const std::string payload = base64url_encode(
      R"({"iss":"https://auth.example.test","aud":"app_1","sub":"u","nonce":"n-1","exp":1.9e9})");
  const std::string input = header + "." + payload;
  EXPECT_THAT(verify(input + "." + base64url_encode(key_2048().sign(input)), keys), FailsWith("oauth_invalid"));
}

TEST(IdToken, PlanPermission) {
  // The permission has to appear as a whole word in exact case; a shorter, longer or comma-joined
  // name does not count. Words may be separated by tabs, line feeds and Unicode spaces such as
  // U+00A0, U+2003 and U+3000, as well as by plain spaces.
  const std::pair<std::string_view, bool> cases[] = {
      {"openid chatgpt.tokens.use.direct", true},
      {"chatgpt.tokens.use.direct", true},
      {"openid\tchatgpt.tokens.use.direct\n", true},
      {"openid\u00a0chatgpt.tokens.use.direct", true},
      {"openid\u2003chatgpt.tokens.use.direct\u3000email", true},
      {"", false},
      {"openid chatgpt.tokens.use", false},
      {"openid chatgpt.tokens.use.directly", false},
      {"openid,chatgpt.tokens.use.direct", false},
      {"CHATGPT.TOKENS.USE.DIRECT", false},
  };
  for (const auto& [scope, passes] : cases) {
    SCOPED_TRACE(scope);
    auto result = check_plan_permission(scope);
    if (passes) {
      EXPECT_THAT(result, Succeeds());
    } else {
      // An ASSERT, because error() may be read only on a result that holds an error.
      ASSERT_THAT(result, FailsWith("chatgpt_plan_permission"));
      EXPECT_EQ(result.error().message,
                "ChatGPT plan usage was not granted. Authorize it in ChatGPT, then reconnect.");
    }
  }
}

TEST(IdToken, ClientIdResolution) {
  struct Case {
    std::string_view pending;
    std::optional<std::string> reported;
    std::optional<std::string> resolved;  // none: refused
  };
  // With the dynamic id, a reported id is required; it must begin with the given prefix, hold only
  // permitted characters and be at most 255 bytes: 7 + 248 passes, 7 + 249 does not. The prefix
  // alone is enough. With a saved id, the report may be absent, but if present it must be equal.
  const Case cases[] = {
      {kDynamicClientId, "app_dynX", "app_dynX"},
      {kDynamicClientId, "app_dyn" + std::string(248, 'a'), "app_dyn" + std::string(248, 'a')},  // 255 bytes
      {kDynamicClientId, "app_dyn" + std::string(249, 'a'), std::nullopt},                        // 256 bytes
      {kDynamicClientId, "app_dy", std::nullopt},                                                 // 6 bytes
      {kDynamicClientId, "app_dyn", "app_dyn"},                                                   // 7 bytes
      {kDynamicClientId, "app_dyn.x", std::nullopt},
      {kDynamicClientId, "app_dyné", std::nullopt},
      {kDynamicClientId, "app_other", std::nullopt},
      {kDynamicClientId, std::nullopt, std::nullopt},
      {"app_saved", std::nullopt, "app_saved"},
      {"app_saved", "app_saved", "app_saved"},
      {"app_saved", "app_other", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported.value_or("(none)"));
    auto result = resolve_sign_in_client_id(c.pending, c.reported, "app_dyn");
    if (c.resolved) {
      EXPECT_EQ(result, Result<std::string>(*c.resolved));
    } else {
      EXPECT_THAT(result, FailsWith("oauth_invalid"));
    }
  }
}

TEST(IdToken, TokenFieldsRandomValuesAndChallenge) {
  // The value must be a non-empty string of at most 32,768 bytes. A response that is not an object
  // is refused in the same way as a missing field.
  const std::pair<nlohmann::json, bool> cases[] = {
      {{{"access_token", "a"}}, true},
      {{{"access_token", std::string(32'768, 'a')}}, true},
      {{{"access_token", std::string(32'769, 'a')}}, false},
      {{{"access_token", ""}}, false},
      {{{"access_token", 5}}, false},
      {nlohmann::json::object(), false},
      {nlohmann::json::array(), false},
  };
  for (const auto& [response, passes] : cases) {
    auto field = required_token_field(response, "access_token");
    if (passes) {
      ASSERT_THAT(field, Succeeds());
      EXPECT_EQ(field->view(), response["access_token"].get<std::string>());
    } else {
      EXPECT_THAT(field, FailsWith("oauth_invalid"));
    }
  }

  std::set<std::string> drawn;
  for (int i = 0; i < 3; ++i) {
    auto value = random_sign_in_value();
    ASSERT_THAT(value, Succeeds());
    // 43 characters is what 32 bytes take in base64url without padding: 10 groups of 3 give 40,
    // and the last 2 bytes give 3.
    EXPECT_EQ(value->size(), 43u);
    EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    drawn.insert(*value);
  }
  // The set drops duplicates, so a size of 3 means that the three draws all differ.
  EXPECT_EQ(drawn.size(), 3u);

  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace tesmora::workspace::assistant
