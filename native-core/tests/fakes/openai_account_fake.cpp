/*
 * Plays the OAuth code flow with PKCE from both server ends. authorize() stores a Grant under a
 * fresh code and redirects with it; token() looks that grant up, compares the request with it and
 * signs an ID token, whose key the JWKS route publishes. Refresh requests enter through token()
 * too and branch off to refresh_locked(). Handlers and test calls share the scenario, grants, logs
 * and counters under mu_, and changed_ carries the signals for holding and releasing a token
 * answer.
 */
#include "fakes/openai_account_fake.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "core/base64.hpp"
#include "core/form.hpp"

namespace tesmora::testing {

namespace {

// Gives the number as unsigned big-endian bytes without leading zeros, the form a JWK wants under
// base64url. The exponent 65537, for example, becomes the bytes 01 00 01 and then "AQAB". OpenSSL
// allocates `number` because it starts as null, so it is freed here.
std::string bignum_bytes(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error("RSA parameter");
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(number);
  return bytes;
}

// Encodes the 32 raw digest bytes, not their hex text, as the S256 method defines.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// An absent parameter reads as "". The grant then holds "", which a token request matches by
// leaving the field out as well.
std::string query_value(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

}  // namespace

RsaTestKey::RsaTestKey(unsigned bits) : key_(EVP_RSA_gen(bits)) {
  if (!key_) throw std::runtime_error("RSA key generation failed");
}

RsaTestKey::~RsaTestKey() { EVP_PKEY_free(key_); }

nlohmann::json RsaTestKey::jwk(const std::string& kid) const {
  return {{"kty", "RSA"},
          {"kid", kid},
          {"use", "sig"},
          {"alg", "RS256"},
          {"n", base64url_encode(bignum_bytes(key_, OSSL_PKEY_PARAM_RSA_N))},
          {"e", base64url_encode(bignum_bytes(key_, OSSL_PKEY_PARAM_RSA_E))}};
}

std::string RsaTestKey::sign(std::string_view input) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  std::string signature;
  // The chain stops at the first failure, so the context is freed at one place below. The first
  // EVP_DigestSign has no buffer and only reports the size needed; the comma expression resizes
  // the buffer and yields true; the second call signs. A 2048-bit key gives 256 bytes.
  const bool ok =
      context && EVP_DigestSignInit_ex(context, nullptr, "SHA256", nullptr, nullptr, key_, nullptr) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) ==
          1 &&
      (signature.resize(length), true) &&
      EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("RSA signing failed");
  signature.resize(length);
  return signature;
}

// The signature covers the encoded text with its dot, not the JSON, so the same `input` must be
// both signed and sent.
std::string mint_jwt(const RsaTestKey& key, const nlohmann::json& header, const nlohmann::json& claims) {
  const std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  return input + "." + base64url_encode(key.sign(input));
}

OpenAiAccountFake::OpenAiAccountFake() {
  server_.route("GET", "/api/accounts/authorize",
                [this](const httplib::Request& request, httplib::Response& response) { authorize(request, response); });
  server_.route("POST", "/api/accounts/oauth/token",
                [this](const httplib::Request& request, httplib::Response& response) { token(request, response); });
  server_.route("POST", "/api/accounts/oauth/revoke", [this](const httplib::Request&, httplib::Response& response) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      delay = scenario_.revoke_delay;
      response.status = scenario_.revoke_status;
    }
    // Waits outside the lock, so other requests and configure() go on during the delay.
    if (delay.count() > 0) server_.hold(delay);
    // Status 204 allows no body.
    if (response.status != 204) response.set_content("{}", "application/json");
  });
  server_.route("GET", "/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(nlohmann::json{{"keys", {key_.jwk("k1")}}}.dump(), "application/json");
  });
}

// Runs before any member is destroyed. A handler still waiting in token() must be woken here, or
// the server's destructor would wait for it without end.
OpenAiAccountFake::~OpenAiAccountFake() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void OpenAiAccountFake::configure(Scenario scenario) {
  std::lock_guard lock(mu_);
  scenario_ = std::move(scenario);
}

bool OpenAiAccountFake::wait_for_held_token_answer(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return token_held_; });
}

void OpenAiAccountFake::release_token_answer() {
  {
    std::lock_guard lock(mu_);
    // The flag is not reset: one release lets the waiting answers through and later ones too.
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<std::vector<std::pair<std::string, std::string>>> OpenAiAccountFake::token_forms() const {
  std::lock_guard lock(mu_);
  return token_forms_;
}

void OpenAiAccountFake::authorize(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard lock(mu_);
  const std::string redirect_uri = query_value(request, "redirect_uri");
  // httplib hands the parameter over decoded, so it is encoded again for the redirect.
  const std::string state = form_urlencode(query_value(request, "state"));
  if (scenario_.decline) {
    response.set_redirect(redirect_uri + "?error=access_denied&state=" + state, 302);
    return;
  }
  std::string client_id = query_value(request, "client_id");
  const bool dynamic = client_id == "dynamic_agent_client";
  // From here on the registered id stands in for the dynamic one. The grant stores it and the
  // redirect reports it, so the token request must send the registered id.
  if (dynamic) client_id = scenario_.registered_client_id;
  const std::string code = "code-" + std::to_string(++next_code_);
  grants_[code] = Grant{client_id, redirect_uri, query_value(request, "code_challenge"), query_value(request, "nonce"),
                        query_value(request, "resource"), false};
  std::string location = redirect_uri + "?code=" + code + "&state=" + state;
  if (dynamic) location += "&client_id=" + form_urlencode(client_id);
  response.set_redirect(location, 302);
}

void OpenAiAccountFake::token(const httplib::Request& request, httplib::Response& response) {
  const auto form = parse_form_urlencoded(request.body);
  std::map<std::string, std::string> fields(form.begin(), form.end());
  std::unique_lock lock(mu_);
  // Logged before the hold and the checks, so a test can read the form while its answer is held,
  // and refused requests are listed too.
  token_forms_.push_back(form);
  if (scenario_.hold_token_answer) {
    token_held_ = true;
    changed_.notify_all();
    // The wait gives up mu_, so the test can call configure() meanwhile; the scenario is read
    // again afterwards, and the answer follows the new one.
    changed_.wait(lock, [&] { return released_ || stopping_; });
  }
  auto refuse = [&] {
    response.status = 400;
    response.set_content(R"({"error":"invalid_grant"})", "application/json");
  };
  if (fields["grant_type"] == "refresh_token") return refresh_locked(fields, response);
  const auto grant = grants_.find(fields["code"]);
  if (fields["grant_type"] != "authorization_code" || grant == grants_.end() || grant->second.used) return refuse();
  Grant& g = grant->second;
  // A field missing from the form compares as "". A mismatch returns before `used` is set, so a
  // wrong verifier does not spend the code and a correct request can still follow.
  if (s256(fields["code_verifier"]) != g.code_challenge || fields["redirect_uri"] != g.redirect_uri ||
      fields["client_id"] != g.client_id || fields["resource"] != g.resource)
    return refuse();
  g.used = true;

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // `exp` is one hour after `iat` whatever the scenario's expires_in, which only goes into the
  // answer itself.
  const nlohmann::json claims = {{"iss", server_.origin()}, {"aud", g.client_id}, {"sub", scenario_.subject},
                                 {"email", scenario_.email}, {"nonce", g.nonce},  {"iat", now},
                                 {"exp", now + 3600}};
  nlohmann::json answer = {{"access_token", "access-" + std::to_string(next_code_)},
                           {"refresh_token", "refresh-" + std::to_string(next_code_)},
                           {"id_token", mint_jwt(key_, {{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}}, claims)},
                           {"token_type", "Bearer"},
                           {"expires_in", scenario_.expires_in}};
  if (scenario_.scope) answer["scope"] = *scenario_.scope;
  response.set_content(answer.dump(), "application/json");
}

// Called by token() with mu_ held; locking it again here would deadlock, as std::mutex is not
// recursive.
void OpenAiAccountFake::refresh_locked(const std::map<std::string, std::string>& fields,
                                       httplib::Response& response) {
  const Scenario::Refresh& refresh = scenario_.refresh;
  const auto found = fields.find("refresh_token");
  // Any non-empty refresh token is accepted; it is not compared with those handed out. With status
  // 200 a missing or empty one gets 400, while a scenario status such as 503 is sent as it is.
  if (refresh.status != 200 || found == fields.end() || found->second.empty()) {
    response.status = refresh.status == 200 ? 400 : refresh.status;
    response.set_content(R"({"error":"invalid_grant"})", "application/json");
    return;
  }
  // Counts successes only, so the first granted refresh gives "access-r1" even after refusals.
  ++refreshes_;
  nlohmann::json answer = {{"access_token", "access-r" + std::to_string(refreshes_)}, {"token_type", "Bearer"}};
  if (refresh.refresh_token) answer["refresh_token"] = *refresh.refresh_token;
  if (!refresh.expires_in.is_null()) answer["expires_in"] = refresh.expires_in;
  if (scenario_.scope) answer["scope"] = *scenario_.scope;
  if (refresh.id_token) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string subject = refresh.id_token_subject.empty() ? scenario_.subject : refresh.id_token_subject;
    const auto client = fields.find("client_id");
    // No grant is looked up for a refresh, so the audience comes from the request's client_id and
    // there is no nonce.
    const nlohmann::json claims = {{"iss", server_.origin()},
                                   {"aud", client == fields.end() ? "" : client->second},
                                   {"sub", subject},
                                   {"email", scenario_.email},
                                   {"iat", now},
                                   {"exp", now + 3600}};
    answer["id_token"] = mint_jwt(key_, {{"alg", "RS256"}, {"kid", "k1"}, {"typ", "JWT"}}, claims);
  }
  response.set_content(answer.dump(), "application/json");
}

}  // namespace tesmora::testing
