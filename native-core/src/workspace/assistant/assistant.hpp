// The assistant of one workspace (the main workspace or a Vexo room's own),
// opened with it and kept as long as it lives. It holds:
//   - the assistant HTTP client, shared by every request to an outside
//     party (https only, redirects never followed, 10 s to connect, 180 s
//     per request, no user agent);
//   - the vault handle of the folder "assistant" of the data folder;
//   - the credentials lock around the cached vault record, empty until the
//     vault is first read;
//   - the sign-in lock.
// Where both locks are held, the credentials lock is taken first.
//
// Both locks are FairMutex: they are held across blocking work (vault
// files, credential store, network) on the caller's worker thread, and
// waiters are served in arrival order.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/fair_mutex.hpp"
#include "core/keyed_permits.hpp"
#include "http/http_client.hpp"
#include "workspace/assistant/assistant_settings.hpp"
#include "workspace/assistant/credentials.hpp"
#include "workspace/assistant/sign_in_state.hpp"
#include "workspace/assistant/vault.hpp"

namespace tesmora::platform {
class CredentialStore;
}

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::assistant {

class Assistant;
class SignInListeners;  // sign_in.cpp

// The held credentials lock and the cached record, which is always present
// while it is held. Dropping it releases the lock.
class CredentialsLock {
 public:
  CredentialsLock(CredentialsLock&&) = default;
  CredentialsLock& operator=(CredentialsLock&&) = default;

  const AssistantCredentials& credentials() const { return **cache_; }
  // Makes `next` the cached record; call it only after `next` was written
  // with write_assistant_credentials. The replaced record's secrets are wiped.
  void replace(AssistantCredentials next) { *cache_ = std::move(next); }

 private:
  friend Result<CredentialsLock> read_assistant_credentials(Assistant& assistant);
  CredentialsLock(std::unique_lock<FairMutex> lock, std::optional<AssistantCredentials>& cache)
      : lock_(std::move(lock)), cache_(&cache) {}
  std::unique_lock<FairMutex> lock_;
  std::optional<AssistantCredentials>* cache_;
};

// Extension reads of one saved connection (one space's instance of a
// service) that may wait on it at once, and of all connections together; a
// further read is refused at once. The review server answers with 8
// workers and the desktop's waiting lane has 8 threads: one slow instance
// holds 2 of them, all reads together 6, so other requests always find one.
inline constexpr std::size_t kServiceReadsAtOnce = 2;
inline constexpr std::size_t kServiceReadsInAll = 6;

class Assistant {
 public:
  Assistant(std::unique_ptr<http::HttpClient> http, AssistantVault vault, AssistantSettings settings);
  Assistant(const Assistant&) = delete;
  Assistant& operator=(const Assistant&) = delete;
  // Signals every sign-in listener to stop without waiting for it (this may
  // run on one of their threads); stop_sign_in_listeners() is the waiting form.
  ~Assistant();

  http::HttpClient& http() const { return *http_; }
  const AssistantVault& vault() const { return vault_; }
  const AssistantSettings& settings() const { return settings_; }
  // The settings' clock, or the system clock.
  std::chrono::system_clock::time_point now() const;

  // How many callers hold the credentials lock or wait for it (a snapshot,
  // FairMutex::callers); lets a test see a caller queue behind another.
  std::uint64_t credentials_lock_callers() { return credentials_mu_.callers(); }

  // Guards the sign-in state; taken after the credentials lock, never
  // before it.
  FairMutex& sign_in_lock() { return sign_in_mu_; }
  SignInState& sign_in_state_locked(const std::unique_lock<FairMutex>&) { return sign_in_; }

  // The extension reads in flight, per space and service: at most
  // kServiceReadsAtOnce each and kServiceReadsInAll together, so a slow
  // service holds few of the threads that answer requests and never takes
  // another's turn. Has its own lock.
  KeyedPermits& service_reads() { return service_reads_; }

  // The loopback listeners of the sign-ins started here; has its own lock.
  SignInListeners& sign_in_listeners() { return *listeners_; }
  // Stops every sign-in listener and waits for its threads (running
  // callbacks finish first). The workspace calls it when it closes; never
  // call it from a listener's own thread.
  void stop_sign_in_listeners();

 private:
  friend Result<CredentialsLock> read_assistant_credentials(Assistant& assistant);

  // Constant after construction; the client and the vault handle are
  // thread-safe.
  const std::unique_ptr<http::HttpClient> http_;
  const AssistantVault vault_;
  const AssistantSettings settings_;

  FairMutex credentials_mu_;  // guards cache_
  std::optional<AssistantCredentials> cache_;
  FairMutex sign_in_mu_;  // guards sign_in_
  SignInState sign_in_;
  const std::unique_ptr<SignInListeners> listeners_;
  KeyedPermits service_reads_{kServiceReadsAtOnce, kServiceReadsInAll};
};

// Opens the assistant of the workspace whose store is `store` and whose
// data folder is `data_dir`: creates the assistant tables and host id, then
// builds the HTTP client and the vault handle (nothing is read or created
// in the vault folder). Errors: those of create_assistant_tables;
// assistant_http when the client cannot be built.
[[nodiscard]] Result<std::shared_ptr<Assistant>> open_assistant(
    WorkspaceStore& store, const std::filesystem::path& data_dir,
    std::shared_ptr<platform::CredentialStore> credential_store, AssistantSettings settings);

// Waits for the credentials lock and loads the vault into the cache when it
// is empty; the cache is not read again once loaded. On failure the lock is
// released and the cache stays empty, so the next call tries the file again.
// Errors: those of load_assistant_vault.
[[nodiscard]] Result<CredentialsLock> read_assistant_credentials(Assistant& assistant);

// Writes a copy of `credentials` to the vault; the caller holds the
// credentials lock and replaces the cache only when this succeeded:
//   auto held = read_assistant_credentials(a);  auto next = held->credentials().clone();
//   change next;  if (write_assistant_credentials(a.vault(), next)) held->replace(std::move(next));
// Errors: those of store_assistant_vault.
[[nodiscard]] Result<void> write_assistant_credentials(const AssistantVault& vault,
                                                       const AssistantCredentials& credentials);

}  // namespace tesmora::workspace::assistant
