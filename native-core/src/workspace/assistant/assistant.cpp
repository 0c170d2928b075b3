/*
 * Opens the assistant with its HTTP client and credential vault, and controls access to the stored
 * credentials. The first read loads them from the vault into a cache guarded by one mutex, and
 * later reads use that cache. Writing goes straight to the vault and touches neither the mutex nor
 * the cache.
 */
#include "workspace/assistant/assistant.hpp"

#include "platform/credential_store.hpp"
#include "workspace/assistant/assistant_errors.hpp"
#include "workspace/assistant/assistant_store.hpp"
#include "workspace/assistant/sign_in.hpp"

namespace tesmora::workspace::assistant {

Assistant::Assistant(std::unique_ptr<http::HttpClient> http, AssistantVault vault, AssistantSettings settings)
    : http_(std::move(http)),
      vault_(std::move(vault)),
      settings_(std::move(settings)),
      listeners_(std::make_unique<SignInListeners>()) {}

// Defined here, where SignInListeners is a complete type, as unique_ptr needs in order to delete
// it.
Assistant::~Assistant() = default;

void Assistant::stop_sign_in_listeners() { listeners_->stop_and_join(); }

std::chrono::system_clock::time_point Assistant::now() const {
  return settings_.clock ? settings_.clock() : std::chrono::system_clock::now();
}

Result<std::shared_ptr<Assistant>> open_assistant(WorkspaceStore& store, const std::filesystem::path& data_dir,
                                                  std::shared_ptr<platform::CredentialStore> credential_store,
                                                  AssistantSettings settings) {
  // Tables come first, so a failure here ends the opening before a client or vault exists.
  if (auto tables = create_assistant_tables(store); !tables) return fail(tables.error());
  auto http = http::HttpClient::create({
      .https_only = true,
      .connect_timeout = settings.connect_timeout,
      .total_timeout = settings.total_timeout,
      .user_agent = {},
      .cookies = false,
      .extra_ca_file = settings.extra_ca_file,
      .resolve = {},
      .no_proxy = false,
  });
  if (!http) return fail(assistant_http_failed());
  auto vault = open_assistant_vault(data_dir / "assistant", std::move(credential_store));
  // The client options above still read `settings`, so it is moved from only in this last step.
  return std::make_shared<Assistant>(std::move(*http), std::move(vault), std::move(settings));
}

Result<CredentialsLock> read_assistant_credentials(Assistant& assistant) {
  std::unique_lock lock(assistant.credentials_mu_);
  if (!assistant.cache_) {
    auto loaded = load_assistant_vault(assistant.vault_);
    if (!loaded) return fail(loaded.error());  // the lock is released on return
    // Only a successful load fills the cache, so after a failure the next call tries the vault
    // again.
    assistant.cache_ = std::move(*loaded);
  }
  // The lock travels with the cached record, so the mutex stays held after this function returns
  // and other threads wait here until the caller lets go.
  return CredentialsLock(std::move(lock), assistant.cache_);
}

Result<void> write_assistant_credentials(const AssistantVault& vault, const AssistantCredentials& credentials) {
  // The copy keeps the caller's record out of the vault work; its secrets
  // are wiped when it goes away.
  const AssistantCredentials copy = credentials.clone();
  return store_assistant_vault(vault, copy);
}

}  // namespace tesmora::workspace::assistant
