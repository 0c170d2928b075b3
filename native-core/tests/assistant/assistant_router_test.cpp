/*
 * Sends "assistant/..." requests through the fixture's call() and checks the reply, the error code
 * and in places the exact message. Refusals are pinned in order: the space first, then the path
 * with its rule on data, then the operation's own checks of its fields. The state tests put
 * credentials in place with store() or seed_signed_in() and read them back through state(), so
 * they see what a client would see. The model tests set the reply of a fake provider before the
 * call and may then read the request that arrived there. The summaries test stands apart and calls
 * account_summaries directly, without a workspace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assistant/requests_fixture.hpp"
#include "core/time_text.hpp"
#include "workspace/assistant/assistant_state.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/store/spaces.hpp"

namespace tesmora::workspace::assistant {
namespace {

using ::testing::ElementsAre;

// The first test walks this list, so a path left out here has its data rule untested. Only
// "assistant/state" is treated as taking no data; the others are expected to need some.
constexpr const char* kAllPaths[] = {
    "assistant/chat",         "assistant/read",          "assistant/state",
    "assistant/models",       "assistant/settings",      "assistant/auth/start",
    "assistant/connection",   "assistant/huggingface",   "assistant/auth/cancel",
    "assistant/auth/account", "assistant/auth/signout",  "assistant/open-service",
    "assistant/connection/forget", "assistant/huggingface/forget",
};

class AssistantRouter : public tesmora::testing::AssistantRequests {};

// Each request breaks two rules at once where it can, so the code that comes back tells which
// check runs first. A broken data rule gives the same "not_found" as a path that does not exist.
TEST_F(AssistantRouter, SpaceIsCheckedFirstThenThePathAndItsDataRule) {
  for (const char* path : kAllPaths) {
    SCOPED_TRACE(path);
    // Goes through string_view because path is a plain pointer, and == on two pointers would
    // compare addresses and not text.
    const bool is_state = std::string_view(path) == "assistant/state";
    // The wrong data rule on every path: state with data, the rest without.
    auto refused = is_state ? call(path, nlohmann::json::object()) : call(path, std::nullopt);
    // An ASSERT and not an EXPECT, since the next line reads error(), which needs a failed result.
    ASSERT_THAT(refused, FailsWith("not_found"));
    EXPECT_EQ(refused.error().message, "Assistant operation not found.");
    // An unknown space wins over everything.
    auto unknown = call(path, is_state ? std::nullopt : std::optional(nlohmann::json::object()), "no-such-space");
    ASSERT_THAT(unknown, FailsWith("invalid_space"));
    EXPECT_EQ(unknown.error().message, "Spazio non trovato.");
  }
  // Path and space are both unknown here, and the space's error is the one returned.
  EXPECT_THAT(call("assistant/mascot", nlohmann::json::object(), "no-such-space"), FailsWith("invalid_space"));
  // Near misses of a real path: a name that does not exist, a capital letter, a trailing slash and
  // an empty operation. Paths are matched whole and by case. Each is tried with and without data,
  // because for an unknown path the data must make no difference.
  for (const char* path : {"assistant/mascot", "assistant/State", "assistant/state/", "assistant/"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(call(path, nlohmann::json::object()), FailsWith("not_found"));
    EXPECT_THAT(call(path, std::nullopt), FailsWith("not_found"));
  }
  // With their data rule met the paths reach their operations.
  EXPECT_THAT(call("assistant/state", std::nullopt), Succeeds());
  // An empty object meets the data rule, so the refusal now comes from the operation itself:
  // "invalid_connection" in place of "not_found" shows that routing let it through.
  EXPECT_THAT(call("assistant/read", nlohmann::json::object()), FailsWith("invalid_connection"));
  EXPECT_THAT(call("assistant/connection", nlohmann::json::object()), FailsWith("invalid_connection"));
  // Cancelling succeeds although this test has begun no sign-in, so a client may send it at any
  // time without checking first.
  EXPECT_EQ(call("assistant/auth/cancel", nlohmann::json::object()), Result<nlohmann::json>(nlohmann::json{{"cancelled", true}}));
}

// Provider is checked before model and model before mascot. The cases with two bad members prove
// it, since only the first one's code comes back.
TEST_F(AssistantRouter, SettingsAreCheckedInOrderAndSavedAsGiven) {
  struct Case {
    const char* why;
    nlohmann::json data;
    const char* code;  // "" when saved
    const char* message;
  };
  const nlohmann::json good = {{"provider", "chatgpt"}, {"model", "gpt-5"}, {"mascot", "Einstein"}};
  // Copies the good settings and replaces just the named members, so a case fails for the reason
  // it names and not for some other gap.
  auto with = [&](nlohmann::json changes) {
    nlohmann::json d = good;
    d.update(changes);
    return d;
  };
  // All cases run against one space, so their order counts. The last two are saved, and the one
  // with the model of 200 bytes must stay last because the end of the test expects its values.
  // Length is counted in bytes: 200 is accepted and 201 refused.
  const Case cases[] = {
      {"capitalised provider", with({{"provider", "ChatGPT"}}), "invalid_provider",
       "Choose ChatGPT, Ollama, or Hugging Face."},
      {"provider not text, model bad too", with({{"provider", 1}, {"model", "a b"}}), "invalid_provider", ""},
      {"model of 201 bytes", with({{"model", std::string(201, 'm')}}), "invalid_model",
       "Choose a model returned by your provider."},
      {"model with a space", with({{"model", "gpt 5"}}), "invalid_model", ""},
      {"model with a non-ASCII letter", with({{"model", "gpt-\u00e9"}}), "invalid_model", ""},
      {"model bad and mascot bad", with({{"model", "a b"}, {"mascot", "x"}}), "invalid_model", ""},
      {"mascot in lower case", with({{"mascot", "einstein"}}), "invalid_mascot", "Choose a mascot for this space."},
      {"mascot missing", nlohmann::json{{"provider", "ollama"}, {"model", ""}}, "invalid_mascot", ""},
      {"empty model", with({{"model", ""}, {"provider", "huggingface"}}), "", ""},
      {"model of 200 bytes", with({{"model", std::string(200, 'm')}}), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto reply = call("assistant/settings", c.data);
    if (*c.code) {
      ASSERT_THAT(reply, FailsWith(c.code));
      // An empty message in the table means that only the code matters. Each code has its text
      // compared once, in the first case that yields it.
      if (*c.message) {
        EXPECT_EQ(reply.error().message, c.message);
      }
    } else {
      EXPECT_EQ(reply, Result<nlohmann::json>(nlohmann::json{{"saved", true}}));
    }
  }
  // Saves other values for a second space. Reading both spaces afterwards shows that neither write
  // touched the other's settings.
  ASSERT_THAT(call("assistant/settings", nlohmann::json{{"provider", "ollama"}, {"model", "gemma3:1b"}, {"mascot", "Galileo"}},
                   "tavrimeno"),
              Succeeds());
  EXPECT_EQ(state("tavrimeno")["settings"],
            (nlohmann::json{{"provider", "ollama"}, {"model", "gemma3:1b"}, {"mascot", "Galileo"}}));
  // The last good settings of "personal"; a refused request changed nothing.
  EXPECT_EQ(state()["settings"], (nlohmann::json{{"provider", "chatgpt"}, {"model", std::string(200, 'm')}, {"mascot", "Einstein"}}));
}

// With nothing saved, the reply still carries its members, as null, false or an empty list, so a
// client need not tell an absent member from an empty one.
TEST_F(AssistantRouter, StateOfAFreshSpace) {
  const nlohmann::json s = state();
  EXPECT_EQ(s["credential_warning"], nullptr);
  EXPECT_EQ(s["turns"], nlohmann::json::array());
  EXPECT_EQ(s["chatgpt"], (nlohmann::json{{"connected", false}, {"selected", nullptr}, {"accounts", nlohmann::json::array()},
                                          {"pending", false}, {"error", nullptr}}));
  EXPECT_EQ(s["huggingface"], (nlohmann::json{{"configured", false}}));
  // Compared with what the store itself reads and not with literals, so the test holds whatever
  // the defaults are and checks that the state passes them on unchanged.
  EXPECT_EQ(s["settings"], read_assistant_space(ws->store(), "personal").value().settings.get());
  // The number of connections depends on the space: three here, while the list for "tavrimeno" is
  // read up to index 6 in a later test. The ASSERT guards the index on the next line.
  ASSERT_EQ(s["connections"].size(), 3u);
  EXPECT_EQ(s["connections"][0]["configured"], false);
}

// Losing the key must not make the state request fail. It answers as if nothing were saved and
// gives the reason in credential_warning.
TEST_F(AssistantRouter, StateWithAnUnreadableVaultWarnsAndShowsNothingSaved) {
  seed_signed_in();
  {
    // Starts from the cached credentials so that the seeded account is kept and a Hugging Face
    // token is added. Both kinds then exist, and the checks below prove that both are hidden.
    AssistantCredentials next = cached();
    next.hf_token = SecretString("hf_Secret");
    store(std::move(next));
  }
  // The order matters: the workspace is closed first and the key made unavailable before open()
  // runs, so the new workspace has to start without the key and cannot go on using what the old
  // one held in memory.
  ws.reset();
  credential_store->set_available(false);  // the key cannot be read
  ws = open();
  const nlohmann::json s = state();
  ASSERT_TRUE(s["credential_warning"].is_string());
  EXPECT_EQ(s["credential_warning"], assistant_vault_error().message);
  EXPECT_EQ(s["chatgpt"]["accounts"], nlohmann::json::array());
  EXPECT_EQ(s["chatgpt"]["connected"], false);
  EXPECT_EQ(s["chatgpt"]["selected"], nullptr);
  EXPECT_EQ(s["huggingface"]["configured"], false);
  for (const auto& entry : s["connections"]) EXPECT_EQ(entry["configured"], false);
}

// An account counts as connected when the selected id matches a saved one, its access token is not
// empty, and the token is either still valid or can be renewed with a refresh token.
TEST_F(AssistantRouter, ConnectedFollowsTheSelectedAccountsTokens) {
  struct Case {
    const char* why;
    std::int64_t expires_in;  // from now
    const char* access;
    const char* refresh;
    const char* selected;
    bool connected;
  };
  // At the boundary, an offset of 0 puts the expiry at the present second, and without a refresh
  // token that already counts as expired. With -10 the refresh token alone decides between true
  // and false.
  const Case cases[] = {
      {"valid", 3600, "access-a", "refresh-a", kClientId, true},
      {"expired with a refresh token", -10, "access-a", "refresh-a", kClientId, true},
      {"expired without a refresh token", -10, "access-a", "", kClientId, false},
      {"expiring right now without a refresh token", 0, "access-a", "", kClientId, false},
      {"no access token", 3600, "", "refresh-a", kClientId, false},
      {"selected names no saved account", 3600, "access-a", "refresh-a", "app_dyn_Gone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AssistantCredentials next;
    // The expiry is worked out afresh for each case, so time spent on earlier ones does not eat
    // into it. A negative offset is added before the cast, so -10 lands ten seconds before now.
    Account a = account_of(kClientId, "ana@example.com", static_cast<std::uint64_t>(unix_now() + c.expires_in),
                           c.refresh);
    // account_of is given no access token here, so the case's own value, which may be empty, is
    // put in afterwards.
    a.access_token = SecretString(c.access);
    next.accounts.push_back(std::move(a));
    next.selected = c.selected;
    store(std::move(next));
    const nlohmann::json s = state();
    EXPECT_EQ(s["chatgpt"]["connected"], c.connected);
    EXPECT_EQ(s["chatgpt"]["selected"], c.selected);  // as stored, matched or not
  }
}

// A label is the email, a middle dot and the tail of the client id, which keeps two accounts with
// the same email apart. An id shorter than six characters, such as "abc", is shown whole, and an
// empty email leaves just the dot and the tail.
TEST(AssistantRouterSummaries, LabelsEndWithTheLastSixCharactersOfTheClientId) {
  std::vector<Account> accounts;
  accounts.push_back({.client_id = "app_dyn_Client-1", .email = "ana@example.com"});
  accounts.push_back({.client_id = "abc", .email = "bo@example.com"});
  accounts.push_back({.client_id = "app_dyn_x", .email = ""});
  // The seven letters after "id-" take two bytes each in UTF-8. Six characters are therefore
  // twelve bytes, and a tail cut by bytes would show only three letters.
  accounts.push_back({.client_id = "id-\u010d\u0159\u017e\u00e1\u00ed\u00e9\u00fa", .email = "e"});
  EXPECT_EQ(account_summaries(accounts),
            (nlohmann::json{{{"id", "app_dyn_Client-1"}, {"email", "ana@example.com"}, {"label", "ana@example.com \u00b7 ient-1"}},
                            {{"id", "abc"}, {"email", "bo@example.com"}, {"label", "bo@example.com \u00b7 abc"}},
                            {{"id", "app_dyn_x"}, {"email", ""}, {"label", " \u00b7 _dyn_x"}},
                            {{"id", "id-\u010d\u0159\u017e\u00e1\u00ed\u00e9\u00fa"},
                             {"email", "e"},
                             {"label", "e \u00b7 \u0159\u017e\u00e1\u00ed\u00e9\u00fa"}}}));
}

TEST_F(AssistantRouter, StateListsAccountsAndTheConnectionsOfItsSpaceOnly) {
  AssistantCredentials next;
  next.accounts.push_back(account_of(kClientId, "ana@example.com", unix_now() + 3600, "refresh-a"));
  next.accounts.push_back(account_of("abc", "bo@example.com", unix_now() + 3600, "refresh-b"));
  next.selected = "abc";
  next.hf_token = SecretString("hf_Secret");
  // Saved connections are keyed by space id, a colon and the connection's id. The two entries
  // belong to different spaces, so state("tavrimeno") must pick up the first and ignore the
  // second.
  next.connections.emplace("tavrimeno:plane", SecretString(saved_connection("https://plane.example.org/")));
  next.connections.emplace("personal:superset", SecretString(saved_connection("https://bi.example.org/")));
  store(std::move(next));

  const nlohmann::json s = state("tavrimeno");
  EXPECT_EQ(s["chatgpt"]["accounts"],
            (nlohmann::json{{{"id", kClientId}, {"email", "ana@example.com"}, {"label", "ana@example.com \u00b7 ient-1"}},
                            {{"id", "abc"}, {"email", "bo@example.com"}, {"label", "bo@example.com \u00b7 abc"}}}));
  EXPECT_EQ(s["chatgpt"]["selected"], "abc");
  EXPECT_EQ(s["chatgpt"]["connected"], true);
  EXPECT_EQ(s["huggingface"]["configured"], true);
  std::vector<std::string> configured;
  // Collects the ids of all configured entries, so a connection that leaked in from "personal"
  // would show up as an extra element and fail the match.
  for (const auto& entry : s["connections"]) {
    if (entry["configured"] == true) configured.push_back(entry["id"]);
  }
  EXPECT_THAT(configured, ElementsAre("plane"));
  // The indexes rely on the fixed order of this space's list: plane stands at 6 and superset at 2.
  // An entry added before either of them shifts these numbers.
  EXPECT_EQ(s["connections"][6]["url"], "https://plane.example.org/");
  EXPECT_EQ(s["connections"][2]["url"], extensions::kSupersetDefaultOrigin);  // saved for "personal" only
}

TEST_F(AssistantRouter, ModelListsOfTheThreeProviders) {
  seed_signed_in();
  auto chatgpt = call("assistant/models", nlohmann::json{{"provider", "chatgpt"}});
  // The outer braces after "models" make a list and the inner ones its single object.
  EXPECT_EQ(chatgpt, Result<nlohmann::json>(nlohmann::json{{"models", {{{"id", "gpt-5"}, {"name", "GPT-5"}}}}}));
  // The last request the fake received is the one caused by the call above. It shows that the
  // seeded access token was sent.
  const auto listed = api.server().requests();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().method, "GET");
  EXPECT_EQ(listed.back().path, "/v1/models");
  EXPECT_EQ(listed.back().header("authorization"), "Bearer access-valid");

  EXPECT_EQ(call("assistant/models", nlohmann::json{{"provider", "ollama"}}),
            Result<nlohmann::json>(nlohmann::json{{"models", {{{"id", "gemma3:1b"}, {"name", "gemma3:1b"}}}}}));

  // Asked once before a token is saved and again after, so the change from refusal to success
  // comes from the saved token alone.
  auto no_token = call("assistant/models", nlohmann::json{{"provider", "huggingface"}});
  ASSERT_THAT(no_token, FailsWith("provider_not_connected"));
  EXPECT_EQ(no_token.error().message, "Save your Hugging Face token first.");
  ASSERT_THAT(call("assistant/huggingface", nlohmann::json{{"token", "hf_Secret"}}), Succeeds());
  nlohmann::json many = nlohmann::json::array();
  // 300 entries go in and 250 come out, in their order, so the last is m249. The entries have no
  // name, and the id takes its place.
  for (int i = 0; i < 300; ++i) many.push_back({{"id", "m" + std::to_string(i)}});
  hf.set_models_reply(200, nlohmann::json{{"data", many}}.dump());
  auto hf_models = call("assistant/models", nlohmann::json{{"provider", "huggingface"}});
  ASSERT_THAT(hf_models, Succeeds());
  ASSERT_EQ((*hf_models)["models"].size(), 250u);
  EXPECT_EQ((*hf_models)["models"][249], (nlohmann::json{{"id", "m249"}, {"name", "m249"}}));
  EXPECT_EQ(hf.server().requests().back().header("authorization"), "Bearer hf_Secret");
}

TEST_F(AssistantRouter, ModelListFailures) {
  seed_signed_in();
  ASSERT_THAT(call("assistant/huggingface", nlohmann::json{{"token", "hf_Secret"}}), Succeeds());
  // A missing provider, an empty one and one in the wrong case are all refused alike, so names are
  // compared exactly.
  for (const nlohmann::json& data : {nlohmann::json::object(), nlohmann::json{{"provider", ""}}, nlohmann::json{{"provider", "Ollama"}}}) {
    SCOPED_TRACE(data.dump());
    auto refused = call("assistant/models", data);
    ASSERT_THAT(refused, FailsWith("invalid_provider"));
    EXPECT_EQ(refused.error().message, "Choose an assistant provider.");
  }
  struct Case {
    const char* why;
    int status;
    std::string body;
    const char* code;
  };
  // A reply that parses but holds no usable list counts as "provider_network", while one that does
  // not parse at all is "provider_protocol". The second body gives both members the wrong type, so
  // that one body fails for both providers.
  const Case cases[] = {
      {"no list member", 200, R"({"data":[]})", "provider_network"},
      {"list member not a list", 200, R"({"models":{},"data":{}})", "provider_network"},
      {"not an object", 200, R"([])", "provider_network"},
      {"not JSON", 200, "<html>", "provider_protocol"},
      {"refused", 401, R"({"error":"no"})", "provider_authorization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    api.set_models_reply(c.status, c.body);
    hf.set_models_reply(c.status, c.body);
    EXPECT_THAT(call("assistant/models", nlohmann::json{{"provider", "chatgpt"}}), FailsWith(c.code));
    // This body does hold the "data" list that Hugging Face replies use, so only ChatGPT is
    // expected to refuse it.
    if (std::string_view(c.why) != "no list member") {
      EXPECT_THAT(call("assistant/models", nlohmann::json{{"provider", "huggingface"}}), FailsWith(c.code));
    }
  }
  // The loop left both fakes answering 401, so the reply is set again before the message is
  // checked.
  api.set_models_reply(200, R"({"data":[]})");
  auto message = call("assistant/models", nlohmann::json{{"provider", "chatgpt"}});
  ASSERT_THAT(message, FailsWith("provider_network"));
  EXPECT_EQ(message.error().message, "Could not reach the provider. Check your connection and try again.");

  // A failing version request is enough for the engine to count as not running, and the user is
  // told to start it.
  ollama.set_http_500("version");
  auto stopped = call("assistant/models", nlohmann::json{{"provider", "ollama"}});
  ASSERT_THAT(stopped, FailsWith("ollama_unavailable"));
  EXPECT_EQ(stopped.error().message, "Start Ollama, then connect it from model settings.");
}

}  // namespace
}  // namespace tesmora::workspace::assistant
