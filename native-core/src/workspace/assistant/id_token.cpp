/*
 * Turns what a sign-in or refresh gets back into checked values, and makes the random values a
 * sign-in starts with. verify_id_token splits the token at its dots, lets the header's `kid` pick
 * a key, has OpenSSL verify the signature over the text as received, and only then decodes the
 * claims and compares them with the caller's expectations. The scope, client identifier and token
 * field checks stand alone and can be called separately. Nothing is kept between calls: the
 * current time, key set and expected values come in as arguments.
 */
#include "workspace/assistant/id_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "json/lenient_reader.hpp"
#include "json/members.hpp"
#include "json/strict_reader.hpp"
#include "platform/random.hpp"
#include "workspace/assistant/assistant_errors.hpp"

namespace tesmora::workspace::assistant {

namespace {

// Limits in bits on the RSA modulus. Verification gets slower as the modulus grows, so the upper
// one bounds the work that a key can cause.
constexpr int kMinModulusBits = 2048;
constexpr int kMaxModulusBits = 8192;
// Allowed for `nbf` alone, where the issuer's clock may run ahead of this one; `exp` is compared
// without leeway.
constexpr std::uint64_t kNotBeforeLeewaySeconds = 30;
// Both lengths count the whole identifier, including its registered prefix.
constexpr std::size_t kMinRegisteredIdBytes = 7;
constexpr std::size_t kMaxRegisteredIdBytes = 255;

// Carries the free function in its type, so the pointers below release their OpenSSL object on
// every early return. unique_ptr doesn't call it for null, which is what the OpenSSL constructors
// return on failure.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Reads the bytes as an unsigned number, so leading zero bytes don't change it. No bytes give
// zero, which rs256_verifies refuses: `e` by its zero test, `n` by its bit count. Null means that
// OpenSSL could not allocate the number.
BigNum big_endian(std::string_view bytes) {
  return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                          nullptr));
}

// RSASSA-PKCS1-v1_5 with SHA-256 over `input` under the public key (n, e).
bool rs256_verifies(std::string_view n_bytes, std::string_view e_bytes, std::string_view input,
                    std::string_view signature) {
  BigNum n = big_endian(n_bytes);
  BigNum e = big_endian(e_bytes);
  if (!n || !e || BN_is_zero(e.get())) return false;
  // Counts significant bits, not bytes: 256 bytes that begin with 0x01 make 2,041 bits and are
  // refused.
  const int bits = BN_num_bits(n.get());
  if (bits < kMinModulusBits || bits > kMaxModulusBits) return false;

  // The builder keeps pointers to `n` and `e` and reads them at OSSL_PARAM_BLD_to_param, so both
  // must stay alive until then.
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return false;
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return false;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return false;
  Pkey key(raw);

  DigestContext digest(EVP_MD_CTX_new());
  // No padding is set because PKCS1-v1_5 is OpenSSL's default for a key of type "RSA".
  if (!digest || EVP_DigestVerifyInit_ex(digest.get(), nullptr, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1)
    return false;
  // Only 1 means that the signature matches. A mismatch gives 0 and an error may give a negative
  // number, which would count as true without the comparison.
  return EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

// The JSON object in the base64url part, or none.
std::optional<nlohmann::json> decode_json_part(std::string_view part) {
  // Any JSON value passes here, not just an object, so verify_id_token tests the type of the
  // claims itself.
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  return json::parse_lenient(*bytes, json::kMaxRecordDepth);
}

// The member as text, empty when missing or not a string.
std::string text_member(const nlohmann::json& object, std::string_view name) {
  const auto value = member_or_null(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The first RSA key whose `kid` equals `kid` (compared as JSON values).
const nlohmann::json* find_key(const nlohmann::json& key_set, const nlohmann::json& kid) {
  // The pointer returned leads into `key_set` and is valid only as long as that is.
  const nlohmann::json* keys = find_json_member(key_set, "keys");
  if (keys == nullptr || !keys->is_array() || keys->empty()) return nullptr;
  for (const auto& key : *keys) {
    // A missing `kid` reads as null on both sides, so a header without one matches a key without
    // one. A key of another type with the same `kid` is passed over and the search goes on.
    if (member_or_null(key, "kid") != kid) continue;
    if (member_or_null(key, "kty") == "RSA") return &key;
  }
  return nullptr;
}

// Compares whole strings. In a list, elements that are not text are skipped, and one match is
// enough whatever else the list holds.
bool has_audience(const nlohmann::json& aud, std::string_view audience) {
  if (aud.is_string()) return aud.get_ref<const std::string&>() == audience;
  if (!aud.is_array()) return false;
  for (const auto& element : aud) {
    if (element.is_string() && element.get_ref<const std::string&>() == audience) return true;
  }
  return false;
}

}  // namespace

Result<nlohmann::json> verify_id_token(std::string_view token, const nlohmann::json& key_set,
                                       const IdTokenExpectations& expected) {
  // Comes before any decoding, so an oversized token costs no more than this comparison.
  if (token.size() > kMaxTokenBytes) return fail(oauth_invalid_error());
  const std::size_t first = token.find('.');
  // Without a first dot the second search is skipped, since npos + 1 wraps to 0 and would start
  // over. In "a.b.c" the dots are at 1 and 3, which gives the parts "a", "b" and "c"; a third dot
  // is refused.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return fail(oauth_invalid_error());
  const std::string_view header_part = token.substr(0, first);
  const std::string_view payload_part = token.substr(first + 1, second - first - 1);
  const std::string_view signature_part = token.substr(second + 1);

  const auto header = decode_json_part(header_part);
  // The algorithm is fixed here and not taken from the token, so a header naming "none" or an HMAC
  // algorithm ends the check before a key is looked up.
  if (!header || member_or_null(*header, "alg") != "RS256") return fail(oauth_invalid_error());
  const nlohmann::json* key = find_key(key_set, member_or_null(*header, "kid"));
  if (!key) return fail(oauth_invalid_error());
  const auto n = base64url_decode(text_member(*key, "n"));
  const auto e = base64url_decode(text_member(*key, "e"));
  const auto signature = base64url_decode(signature_part);
  if (!n || !e || !signature) return fail(oauth_invalid_error());
  // A JWS signs the encoded header and payload with the dot between them ("a.b" of "a.b.c"), so
  // the original text is used and never a re-encoding.
  const std::string_view signing_input = token.substr(0, second);
  if (!rs256_verifies(*n, *e, signing_input, *signature)) return fail(oauth_invalid_error());

  auto claims = decode_json_part(payload_part);
  if (!claims || !claims->is_object()) return fail(oauth_invalid_error());
  if (!has_audience(member_or_null(*claims, "aud"), expected.audience)) return fail(oauth_invalid_error());
  const auto iss = member_or_null(*claims, "iss");
  if (!iss.is_string() || iss.get_ref<const std::string&>() != expected.issuer) return fail(oauth_invalid_error());
  // Integers without sign only: a fraction or exponent form is a float.
  const auto exp = member_or_null(*claims, "exp");
  // With now = 1000, an `exp` of 1000 has expired and 1001 passes. A negative number is held as a
  // signed integer and fails the type test.
  if (!exp.is_number_unsigned() || exp.get<std::uint64_t>() <= expected.now) return fail(oauth_invalid_error());
  const auto sub = member_or_null(*claims, "sub");
  if (!sub.is_string() || sub.get_ref<const std::string&>().empty()) return fail(oauth_invalid_error());
  // Without an expected nonce the claim is not looked at, even when the token has one.
  if (expected.nonce) {
    const auto nonce = member_or_null(*claims, "nonce");
    if (!nonce.is_string() || nonce.get_ref<const std::string&>() != *expected.nonce)
      return fail(oauth_invalid_error());
  }
  const auto nbf = member_or_null(*claims, "nbf");
  // With now = 1000, an `nbf` of 1030 passes and 1031 is refused. A missing claim reads as null
  // and skips the test.
  if (nbf.is_number_unsigned() && nbf.get<std::uint64_t>() > expected.now + kNotBeforeLeewaySeconds)
    return fail(oauth_invalid_error());
  return std::move(*claims);
}

// Compares each stretch between whitespace characters with the scope. Two spaces in a row make an
// empty word, which matches nothing, so runs need no special handling.
Result<void> check_plan_permission(std::string_view scope) {
  constexpr std::string_view kPlanScope = "chatgpt.tokens.use.direct";
  // Walk the scalar values; a word ends at any White_Space character.
  std::size_t word_start = 0;
  std::size_t i = 0;
  auto word_matches = [&](std::size_t end) { return scope.substr(word_start, end - word_start) == kPlanScope; };
  while (i < scope.size()) {
    UChar32 c = 0;
    std::size_t next = i;
    // Moves `next` past at least one byte, so the loop ends on malformed UTF-8 too. Such bytes
    // give a negative `c` and count as part of the word.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(scope.data()), next, scope.size(), c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (word_matches(i)) return {};
      word_start = next;
    }
    i = next;
  }
  // The last word has no whitespace after it, so the loop never compares it.
  if (word_matches(scope.size())) return {};
  return fail(chatgpt_plan_not_granted());
}

Result<std::string> resolve_sign_in_client_id(std::string_view pending_client_id,
                                              std::optional<std::string_view> reported_client_id,
                                              std::string_view registered_prefix) {
  // Here the pending value is only a placeholder, so the identifier must come from the callback.
  // For other sign-ins a callback that reports none is accepted and the pending identifier stands.
  if (pending_client_id == kDynamicClientId) {
    if (!reported_client_id) return fail(oauth_invalid_error());
    const std::string_view id = *reported_client_id;
    const bool valid = id.size() >= kMinRegisteredIdBytes && id.size() <= kMaxRegisteredIdBytes &&
                       id.starts_with(registered_prefix) &&
                       std::all_of(id.begin(), id.end(), is_ascii_id_char);
    if (!valid) return fail(oauth_invalid_error());
    return std::string(id);
  }
  if (reported_client_id && *reported_client_id != pending_client_id) return fail(oauth_invalid_error());
  return std::string(pending_client_id);
}

Result<SecretString> required_token_field(const nlohmann::json& response, std::string_view name) {
  const auto value = member_or_null(response, name);
  if (!value.is_string()) return fail(oauth_invalid_error());
  // Refers into the local `value`, so the text has to be copied out before returning.
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxTokenBytes) return fail(oauth_invalid_error());
  return SecretString(text);
}

Result<std::string> random_sign_in_value() {
  std::array<std::uint8_t, 32> bytes{};
  if (!platform::fill_secure_random(bytes)) {
    return fail(sign_in_random_unavailable());
  }
  // Every 3 bytes make 4 characters: 30 bytes give 40, and the remaining 2 give 3 more.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The account service recomputes this from the verifier sent with the token exchange, so the
// caller must keep the same verifier until then.
std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256_digest(verifier)); }

}  // namespace tesmora::workspace::assistant
