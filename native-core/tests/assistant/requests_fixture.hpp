// A workspace whose assistant talks to loopback fakes of the OpenAI account
// service and API, the Hugging Face router and the local engine, and that
// is reached the way the page reaches it: through workspace_dispatch.
// The fakes outlive the workspace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "fakes/fake_ollama.hpp"
#include "fakes/huggingface_router_fake.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/openai_account_fake.hpp"
#include "fakes/openai_api_fake.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/assistant/extensions/catalogue.hpp"
#include "workspace/assistant/extensions/connection.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::testing {

// Texts the fixture's credentials and fakes hand out as secrets: no reply
// may carry one of them.
inline constexpr std::string_view kSecretMarks[] = {"access-", "refresh-", "id-old", "hf_Secret",
                                                    "plane-token-secret", "superset-password"};

// Drives the assistant through workspace_dispatch with fakes behind it. A test usually seeds the
// vault with store() or seed_signed_in(), sends a request with call() and checks the reply. Both
// the vault and the cached credentials have to agree for that, which is why seeding goes through
// store().
class AssistantRequests : public ::testing::Test {
 protected:
  static constexpr const char* kClientId = "app_dyn_Client-1";

  // Members are built in declaration order, so the fakes, the directory and the credential store
  // exist before this body runs and open() can read their addresses.
  AssistantRequests() : credential_store(std::make_shared<MemoryCredentialStore>()) {
    ollama.add_model({.name = "gemma3:1b"});
    ollama.add_model({.name = "embeddinggemma:300m"});
    ws = open();
  }

  // Opens the same directory with the same credential store on each call, so a workspace opened
  // later finds what an earlier one saved there.
  std::shared_ptr<workspace::Workspace> open() { return open_with_account_service(account.origin()); }
  // The same with another address for the account service.
  std::shared_ptr<workspace::Workspace> open_with_account_service(const std::string& account_service_url) {
    workspace::WorkspaceOptions options;
    options.credentials = credential_store;
    options.assistant.account_service_url = account_service_url;
    options.assistant.openai_api_url = api.origin();
    options.assistant.huggingface_router_url = hf.origin();
    options.assistant.extra_ca_file = api.ca_file();
    // Fixed figures keep whatever reads this hook independent of the machine that runs the tests.
    options.hardware = [] { return nlohmann::json{{"ram_available_gb", 64.0}, {"disk_free_gb", 500.0}}; };
    auto opened = workspace::Workspace::open(dir / "ws", std::move(options)).value();
    // The port is set after opening because the setter needs the opened workspace's local models.
    // EXPECT is used since gtest's ASSERT macros cannot return from a function that has a result.
    EXPECT_THAT(workspace::set_ollama_port(opened->local_models(), static_cast<std::uint64_t>(ollama.port())),
                Succeeds());
    return opened;
  }

  // Looked up through `ws` each time: a reference kept from before `ws` is reset or replaced must
  // not be used afterwards.
  workspace::assistant::Assistant& assistant() const { return *ws->assistant(); }

  // The request as the page sends it: the space in the data when there is
  // data, else in the query.
  Result<nlohmann::json> call(std::string_view path, std::optional<nlohmann::json> data,
                              std::string_view space = "personal") {
    std::string full(path);
    // An object gets space_id written over one the caller may have set. No data, or data that is
    // not an object, puts the space in the query: "assistant/state" becomes
    // "assistant/state?space=personal". The path must therefore not carry a query of its own in
    // that case.
    if (data && data->is_object()) {
      (*data)["space_id"] = space;
    } else {
      full += "?space=" + std::string(space);
    }
    auto reply = workspace::workspace_dispatch(ws, full, data);
    // Checked here so that successes and errors alike are searched before a test sees them.
    expect_no_secret(reply);
    return reply;
  }
  nlohmann::json state(std::string_view space = "personal") {
    // A failed request marks the test as failed but lets it go on with a null value.
    auto reply = call("assistant/state", std::nullopt, space);
    EXPECT_THAT(reply, Succeeds());
    return reply ? *reply : nlohmann::json();
  }

  static void expect_no_secret(const Result<nlohmann::json>& reply) {
    // Searches the whole dumped reply, or the error's code and message. The marks contain no
    // character that JSON escapes, so a plain substring search finds them in the dump.
    const std::string text = reply ? reply->dump() : reply.error().code + " " + reply.error().message;
    for (auto mark : kSecretMarks) EXPECT_EQ(text.find(mark), std::string::npos) << mark << " in " << text;
  }

  // Replaces the vault's record (and the cache) with `next`.
  void store(workspace::assistant::AssistantCredentials next) {
    // `next` is written to the vault first and moved into the cache last. If the write fails,
    // ASSERT leaves this function and the cache keeps its old content.
    auto held = workspace::assistant::read_assistant_credentials(assistant()).value();
    ASSERT_THAT(workspace::assistant::write_assistant_credentials(assistant().vault(), next), Succeeds());
    held.replace(std::move(next));
  }
  workspace::assistant::AssistantCredentials cached() {
    // Cloned because the handle is a temporary that ends with this statement.
    return workspace::assistant::read_assistant_credentials(assistant()).value().credentials().clone();
  }
  // The access and ID tokens match entries of kSecretMarks. Pass a refresh token that starts with
  // "refresh-", or a leak of it goes unnoticed.
  static workspace::assistant::Account account_of(std::string client_id, std::string email,
                                                  std::uint64_t expires_at, std::string_view refresh_token) {
    return {.client_id = std::move(client_id),
            .subject = "user-ana",
            .email = std::move(email),
            .access_token = SecretString("access-valid"),
            .refresh_token = SecretString(refresh_token),
            .id_token = SecretString("id-old"),
            .expires_at = expires_at,
            .scopes = "openid chatgpt.tokens.use.direct"};
  }
  // One selected account good for an hour, with a refresh token.
  void seed_signed_in() {
    // Starts from an empty record, so connections saved earlier are dropped.
    workspace::assistant::AssistantCredentials next;
    next.accounts.push_back(account_of(kClientId, "ana@example.com", unix_now() + 3600, "refresh-old"));
    next.selected = kClientId;
    store(std::move(next));
  }
  static std::string saved_connection(std::string base_url) {
    namespace ext = workspace::assistant::extensions;
    // Fills both the token and the password, so one text serves Plane and Superset. The view is
    // copied into a string before the temporary it points into is gone.
    return std::string(ext::write_extension_connection({.auth = "password",
                                                        .base_url = std::move(base_url),
                                                        .password = SecretString("superset-password"),
                                                        .token = SecretString("plane-token-secret"),
                                                        .username = "ana",
                                                        .verified_at = "2026-01-31T09:05:07.123Z",
                                                        .workspace = ""})
                           .view());
  }

  // Destruction runs in reverse order, so `ws` as the last member lets go of the workspace while
  // the fakes and the directory still exist.
  OpenAiAccountFake account;
  OpenAiApiFake api;
  HuggingFaceRouterFake hf;
  FakeOllama ollama;
  TempDir dir;
  std::shared_ptr<MemoryCredentialStore> credential_store;
  std::shared_ptr<workspace::Workspace> ws;
};

}  // namespace tesmora::testing
