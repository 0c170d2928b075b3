// A fake of the OpenAI account service on 127.0.0.1 over TLS (test CA):
//   GET  /api/accounts/authorize     logs its query and answers 302 to the
//                                    `redirect_uri` with `code` and `state`
//                                    (and the registered `client_id` when the
//                                    dynamic client was asked for), or with
//                                    `error` when declining;
//   POST /api/accounts/oauth/token   accepts each code once, only with the
//                                    verifier whose S256 challenge was sent and
//                                    the same redirect_uri, client_id and
//                                    resource; answers tokens and an RS256 ID
//                                    token (iss, aud, sub, email, the
//                                    authorize nonce, exp);
//                                    with grant_type=refresh_token it
//                                    answers a new access token (and, by the
//                                    scenario, a refresh token, an ID token
//                                    for the subject without nonce, the
//                                    scope and expires_in), or refuses;
//   POST /api/accounts/oauth/revoke  answers the scenario's status, after
//                                    its delay;
//   GET  /.well-known/jwks.json      the key set of the run's RSA key.
// Switches (configure()) change the answers; the token answer can be held
// until released. The RSA key is made per fake.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace tesmora::testing {

// An RSA key pair for signing test tokens.
class RsaTestKey {
 public:
  explicit RsaTestKey(unsigned bits = 2048);
  ~RsaTestKey();
  RsaTestKey(const RsaTestKey&) = delete;
  RsaTestKey& operator=(const RsaTestKey&) = delete;

  // The public key as a JSON Web Key {"kty":"RSA","kid":…,"n":…,"e":…}.
  nlohmann::json jwk(const std::string& kid) const;
  // RSASSA-PKCS1-v1_5 with SHA-256 over `input`.
  std::string sign(std::string_view input) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

// base64url(header) "." base64url(claims) "." base64url(signature by `key`),
// all compact JSON.
std::string mint_jwt(const RsaTestKey& key, const nlohmann::json& header, const nlohmann::json& claims);

class OpenAiAccountFake {
 public:
  struct Scenario {
    bool decline = false;                                 // authorize answers error=access_denied
    std::string registered_client_id = "app_dyn_Registered-1";  // reported for the dynamic client
    std::string subject = "user-ana";
    std::string email = "ana@example.com";
    // The token answer's scope; none leaves the member out.
    std::optional<std::string> scope = "openid profile email offline_access chatgpt.tokens.use.direct";
    std::int64_t expires_in = 3600;
    bool hold_token_answer = false;  // the token answer waits for release_token_answer()

    // The answer to a refresh grant. Its access token is "access-r<n>",
    // n counting refreshes from 1.
    struct Refresh {
      int status = 200;  // another status answers {"error":"invalid_grant"}
      std::optional<std::string> refresh_token = "refresh-next";  // none: left out
      bool id_token = true;
      std::string id_token_subject;   // "": the scenario's subject
      nlohmann::json expires_in = 3600;  // null: left out; any JSON value
    };
    Refresh refresh;
    int revoke_status = 200;
    std::chrono::milliseconds revoke_delay{0};  // the revocation answers after this
  };

  // What the authorize step issued a code for.
  struct Grant {
    std::string client_id;  // the registered id for the dynamic client
    std::string redirect_uri;
    std::string code_challenge;
    std::string nonce;
    std::string resource;
    bool used = false;
  };

  OpenAiAccountFake();
  ~OpenAiAccountFake();

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }
  LoopbackServer& server() { return server_; }
  const RsaTestKey& key() const { return key_; }

  void configure(Scenario scenario);
  // Blocks until a held token answer has been entered (true) or `limit` ran out.
  bool wait_for_held_token_answer(std::chrono::milliseconds limit);
  void release_token_answer();

  // The token request forms received (codes and refreshes), in order,
  // fields in received order.
  std::vector<std::vector<std::pair<std::string, std::string>>> token_forms() const;

 private:
  void authorize(const httplib::Request& request, httplib::Response& response);
  void token(const httplib::Request& request, httplib::Response& response);
  // Under mu_.
  void refresh_locked(const std::map<std::string, std::string>& fields, httplib::Response& response);

  RsaTestKey key_;
  mutable std::mutex mu_;  // guards the members below
  std::condition_variable changed_;
  Scenario scenario_;
  std::map<std::string, Grant> grants_;  // by code
  std::vector<std::vector<std::pair<std::string, std::string>>> token_forms_;
  bool token_held_ = false;
  bool released_ = false;
  bool stopping_ = false;
  int next_code_ = 0;
  int refreshes_ = 0;
  // Last, so it stops (joining its handlers) before the members above go.
  LoopbackServer server_;
};

}  // namespace tesmora::testing
