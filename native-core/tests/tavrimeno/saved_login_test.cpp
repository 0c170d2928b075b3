/*
 * Follows a remembered login from the request that offers it, through the wait for the SMS code,
 * into the credential store and back out for a later sign-in. The login waits in the connection's
 * pending_login and is stored only once the sign-in completes, so most tests look at both that
 * field and the stored text. The tests run against the fake service and an in-memory credential
 * store, which can be filled with arbitrary text or made unavailable.
 */
#include "tavrimeno/saved_login.hpp"

#include <nlohmann/json.hpp>

#include "fakes/memory_credential_store.hpp"
#include "service_fixture.hpp"
#include "support/temp_dir.hpp"
#include "platform/connection_secrets.hpp"

namespace tesmora::tavrimeno {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Shared by the tests of unreadable entries and of an unavailable store, since both must give the
// same text.
constexpr const char* kStoreMessage =
    "Unlock your operating system credential store and try again. Your password was not saved "
    "to a file.";

// Adds a credential store to the service fixture and wraps the functions under test, so each test
// names only the data that matters to it. Tests can read and write the stored text directly, past
// the code under test.
class SavedLoginTest : public ServiceTest {
 protected:
  // secrets_ is built from store_ and dir_, so both must be declared before it: members are
  // initialised in declaration order, whatever the order written here.
  SavedLoginTest()
      : store_(std::make_shared<tesmora::testing::MemoryCredentialStore>()),
        secrets_(platform::secret_store_for(store_, dir_.path())) {}

  // The stored text of the saved login, if any.
  std::optional<std::string> stored() const {
    // The entry name is the secrets' own store key, a colon and the fixed login entry name. It
    // must match what the code under test uses, or the checks for a missing entry would pass
    // without looking at the right place.
    return store_->peek(platform::kConnectionSecretsService,
                        secrets_->store_key() + ":" + std::string(kSavedLoginEntry));
  }
  void put_stored(std::string_view text) {
    store_->put(platform::kConnectionSecretsService,
                secrets_->store_key() + ":" + std::string(kSavedLoginEntry), text);
  }
  ConnectResult<nlohmann::json> sign_in(const nlohmann::json& data) {
    return use_saved_login(*secrets_, *connection_, data, LoginSource::request);
  }
  ConnectResult<nlohmann::json> use() {
    // The saved source takes its login from the store, so the request data is an empty object.
    return use_saved_login(*secrets_, *connection_, nlohmann::json::object(), LoginSource::saved);
  }
  ConnectResult<nlohmann::json> code(const char* value) {
    return verify_mfa_and_save_login(*secrets_, *connection_, {{"code", value}});
  }
  nlohmann::json status() { return saved_login_status(*secrets_); }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<tesmora::testing::MemoryCredentialStore> store_;
  std::shared_ptr<const platform::ConnectionSecrets> secrets_;
};

// The outer spaces are deliberate test data: the e-mail is expected to lose them and the password
// to keep them. The fake's usual password has no such spaces, so a test must either configure the
// fake to match or replace the password.
const nlohmann::json kRemembered = {{"environment", "sandbox"},
                                    {"email", "  ana@example.cz "},
                                    {"password", " correct horse "},
                                    {"remember", true}};

TEST_F(SavedLoginTest, RememberedOnlyAfterTheSmsStepThenUsedForTheNextSignIn) {
  // Without this the fake would refuse the password with its outer spaces.
  fake_.configure([](auto& s) { s.password = " correct horse "; });
  EXPECT_EQ(status(), nlohmann::json({{"available", true}, {"saved", false}}));

  auto first = sign_in(kRemembered);
  ASSERT_THAT(first, Succeeds());
  EXPECT_EQ(first->dump(), R"({"phone_hint":"+420 *** *** 789","status":"mfa_required"})");
  // The password has been accepted but the code is still owed, so the login may wait in memory and
  // must not be in the store yet.
  EXPECT_FALSE(stored().has_value());
  ASSERT_TRUE(connection_->pending_login.has_value());

  // A wrong code keeps both the challenge and the login waiting.
  EXPECT_THAT(code("000000"), FailsWith("unauthorized"));
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(connection_->pending_login.has_value());

  auto connected = code("123456");
  ASSERT_THAT(connected, Succeeds());
  EXPECT_EQ((*connected)["status"], "connected");
  EXPECT_EQ((*connected)["remembered"], true);
  // remembered and credential_warning are alternatives: the first reports a successful save, the
  // second a failed one.
  EXPECT_FALSE(connected->contains("credential_warning"));
  // The stored text has its own fixed key order and calls the e-mail username. The name is stored
  // trimmed, the password with its spaces.
  EXPECT_EQ(
      stored(),
      R"({"environment":"sandbox","username":"ana@example.cz","password":" correct horse "})");
  EXPECT_FALSE(connection_->pending_login.has_value());
  EXPECT_EQ(status(), nlohmann::json({{"available", true},
                                      {"saved", true},
                                      {"username", "ana@example.cz"},
                                      {"environment", "sandbox"}}));

  // The next sign-in uses the saved login and still asks for the SMS code.
  fake_.clear_log();
  auto again = use();
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ((*again)["status"], "mfa_required");
  // (The earlier session is revoked first.)
  const auto calls = fake_.calls();
  // The log was cleared just before, so the three calls all belong to this sign-in: the logout,
  // one call in between and the login.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].line(), "POST /auth/logout");
  EXPECT_EQ(calls[2].line(), "POST /auth/login");
  EXPECT_EQ(calls[2].body, R"({"email":"ana@example.cz","password":" correct horse "})");
  auto reconnected = code("123456");
  ASSERT_THAT(reconnected, Succeeds());
  // A login that came from the store is not offered for saving again, so neither key appears.
  EXPECT_FALSE(reconnected->contains("remembered") || reconnected->contains("credential_warning"));

  // No answer handed back to the caller may contain the password, including the status of a saved
  // login.
  for (const auto& answer : {*first, *connected, *again, *reconnected, status()}) {
    EXPECT_THAT(answer.dump(), Not(HasSubstr("correct horse")));
  }
}

TEST_F(SavedLoginTest, NothingIsSavedUnlessRememberIsTrueAndTheSignInCompletes) {
  // Cancelled while the code is pending.
  ASSERT_THAT(sign_in(kRemembered), FailsWith("unauthorized"));  // password has spaces
  nlohmann::json data = kRemembered;
  data["password"] = "correct horse";
  ASSERT_THAT(sign_in(data), Succeeds());
  EXPECT_EQ(cancel_pending_login(*connection_), nlohmann::json({{"cancelled", true}}));
  EXPECT_FALSE(connection_->pending_login || connection_->pending_challenge);
  // Cancelling dropped the challenge as well, so even the right code has nothing to complete.
  EXPECT_THAT(code("123456"), FailsWith("not_signed_in"));

  // A failed ticket exchange leaves no challenge, so the waiting login goes too.
  ASSERT_THAT(sign_in(data), Succeeds());
  fake_.set_answer("POST", "/auth/login/ticket", {500, ""});
  EXPECT_THAT(code("123456"), FailsWith("server_error"));
  EXPECT_FALSE(connection_->pending_login.has_value());
  fake_.clear_answers();

  // "remember" that is not the JSON value true.
  fake_.configure([](auto& s) { s.mfa = false; });
  // The string "true", the number 1 and null must all count as not remembering. The sign-in itself
  // still succeeds; only the saving is left out.
  for (const nlohmann::json& remember : {nlohmann::json("true"), nlohmann::json(1), nlohmann::json(nullptr)}) {
    SCOPED_TRACE(remember.dump());
    data["remember"] = remember;
    auto answer = sign_in(data);
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ((*answer)["status"], "connected");
    EXPECT_FALSE(answer->contains("remembered") || answer->contains("credential_warning"));
  }
  // Covers the whole test: neither the cancelled, the failed nor the completed sign-ins above
  // wrote an entry.
  EXPECT_FALSE(stored().has_value());
}

TEST_F(SavedLoginTest, RequestValuesAreCheckedBeforeAnySignIn) {
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;
  };
  // 310 letters plus the 11 bytes of "@example.cz" make 321, one more than the limit.
  const std::string email_321 = std::string(310, 'a') + "@example.cz";
  // The first case breaks every rule at once and expects invalid_environment, which fixes the
  // order: the environment is checked before the e-mail and the password.
  const Case cases[] = {
      {"no environment, no e-mail, no password", nlohmann::json::object(), "invalid_environment"},
      {"capitalised environment",
       {{"environment", "Sandbox"}, {"email", "a@b"}, {"password", "p"}},
       "invalid_environment"},
      {"environment null",
       {{"environment", nullptr}, {"email", "a@b"}, {"password", "p"}},
       "invalid_environment"},
      {"e-mail of 321 bytes",
       {{"environment", "sandbox"}, {"email", email_321}, {"password", "p"}},
       "invalid_credentials"},
      {"e-mail of spaces",
       {{"environment", "sandbox"}, {"email", "   "}, {"password", "p"}},
       "invalid_credentials"},
      {"e-mail a number",
       {{"environment", "sandbox"}, {"email", 5}, {"password", "p"}},
       "invalid_credentials"},
      {"password of 1025 bytes",
       {{"environment", "sandbox"}, {"email", "a@b"}, {"password", std::string(1025, 'p')}},
       "invalid_credentials"},
  };
  ASSERT_EQ(email_321.size(), 321u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(sign_in(c.data), FailsWith(c.code));
  }
  // Not even the health check was sent, so bad values are refused before the service is contacted.
  EXPECT_TRUE(fake_.calls().empty());

  // 320 and 1024 bytes are accepted.
  fake_.configure([](auto& s) { s.password = std::string(1024, 'p'); });
  // Dropping the first letter leaves exactly 320 bytes. The environment is given in its object
  // form, which is accepted here as well.
  const nlohmann::json longest = {{"environment", {{"production", nullptr}}},
                                  {"email", email_321.substr(1)},
                                  {"password", std::string(1024, 'p')}};
  EXPECT_THAT(sign_in(longest), Succeeds());
}

TEST_F(SavedLoginTest, UnreadableSavedValuesAreReportedAndRefused) {
  struct Case {
    const char* why;
    std::string text;
    const char* code;
    std::string message;
  };
  // Two kinds of bad entry are told apart. Text that does not have the exact expected shape counts
  // as a store problem, while well-formed text with a value out of range, such as a 321-byte
  // username or an empty password, counts as invalid credentials.
  const Case cases[] = {
      {"not JSON", "{oops", "credential_store", kStoreMessage},
      {"a fourth key", R"({"environment":"sandbox","username":"a","password":"p","remember":true})",
       "credential_store", kStoreMessage},
      {"a key twice", R"({"environment":"sandbox","username":"a","username":"b","password":"p"})",
       "credential_store", kStoreMessage},
      {"unknown environment", R"({"environment":"test","username":"a","password":"p"})",
       "credential_store", kStoreMessage},
      {"trailing text", R"({"environment":"sandbox","username":"a","password":"p"}x)",
       "credential_store", kStoreMessage},
      {"username of 321 bytes",
       R"({"environment":"sandbox","username":")" + std::string(321, 'u') + R"(","password":"p"})",
       "invalid_credentials", "Enter your Tavrimeno email and password."},
      {"empty password", R"({"environment":"sandbox","username":"a","password":""})",
       "invalid_credentials", "Enter your Tavrimeno email and password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    put_stored(c.text);
    // The store itself works here, yet available is false: an entry that cannot be read is
    // reported like a store that cannot be reached.
    EXPECT_EQ(status(), nlohmann::json({{"available", false}, {"saved", false}, {"message", c.message}}));
    EXPECT_THAT(use(), FailsWith(c.code));
  }
  EXPECT_TRUE(fake_.calls().empty());

  // The array form of the three values is read.
  put_stored(R"(["production","ana@example.cz","correct horse"] )");
  EXPECT_EQ(status()["environment"], "production");
  EXPECT_THAT(use(), Succeeds());

  // Nothing saved at all.
  ASSERT_THAT(forget_saved_login(*secrets_, *connection_), Succeeds());
  EXPECT_THAT(use(), FailsWith("login_not_saved"));
}

TEST_F(SavedLoginTest, StoreFailuresWarnOrFailAsTheActionRequires) {
  nlohmann::json data = kRemembered;
  data["password"] = "correct horse";
  ASSERT_THAT(sign_in(data), Succeeds());
  // The store fails between the password step and the code, so the login is already waiting when
  // the attempt to save it goes wrong.
  store_->set_available(false);
  auto connected = code("123456");
  ASSERT_THAT(connected, Succeeds());
  EXPECT_EQ((*connected)["status"], "connected");
  // The save failure becomes a warning inside a successful answer, and the session below stays
  // usable.
  EXPECT_EQ((*connected)["credential_warning"], kStoreMessage);
  EXPECT_FALSE(connected->contains("remembered"));
  EXPECT_TRUE(connection_->session.has_value());

  EXPECT_EQ(status(), nlohmann::json({{"available", false}, {"saved", false}, {"message", kStoreMessage}}));
  // Forgetting and using a saved login cannot do their work without the store, so here the same
  // failure is an error.
  EXPECT_THAT(forget_saved_login(*secrets_, *connection_), FailsWith("credential_store"));
  EXPECT_THAT(use(), FailsWith("credential_store"));
  store_->set_available(true);
  // The failed save is not made up for once the store is back.
  EXPECT_FALSE(stored().has_value());
}

TEST_F(SavedLoginTest, ALaterRememberedSignInReplacesAndForgetRemoves) {
  fake_.configure([](auto& s) { s.mfa = false; });
  nlohmann::json data = kRemembered;
  data["password"] = "correct horse";
  ASSERT_THAT(sign_in(data), Succeeds());
  EXPECT_EQ(status()["environment"], "sandbox");
  data["environment"] = "production";
  data["email"] = "bo@example.cz";
  // The entry name contains neither the account nor the environment, so the new login overwrites
  // the old one instead of standing beside it.
  auto replaced = sign_in(data);
  ASSERT_THAT(replaced, Succeeds());
  EXPECT_EQ((*replaced)["remembered"], true);
  EXPECT_EQ(status(), nlohmann::json({{"available", true},
                                      {"saved", true},
                                      {"username", "bo@example.cz"},
                                      {"environment", "production"}}));

  // Puts a login in the waiting state by hand. Forgetting must clear this too, or a code entered
  // later could save a login after the user asked for it to be forgotten.
  connection_->pending_login =
      SavedLogin{Environment::sandbox, SecretString("x"), SecretString("y")};
  EXPECT_EQ(forget_saved_login(*secrets_, *connection_), nlohmann::json({{"forgotten", true}}));
  EXPECT_FALSE(connection_->pending_login.has_value());
  EXPECT_FALSE(stored().has_value());
  // Forgetting is repeatable: with no entry left it gives the same answer.
  EXPECT_EQ(forget_saved_login(*secrets_, *connection_), nlohmann::json({{"forgotten", true}}));
}

}  // namespace
}  // namespace tesmora::tavrimeno
