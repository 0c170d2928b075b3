// One interface module: a framed page (the POHODA module, the Tavrimeno
// module or a provider's interface) with its private cache folder, its HTTP
// client for the publisher and its two-level lock.
//
//   module id      cache folder (in the workspace folder)   host bridge
//   pohoda         ui-modules                               3
//   tavrimeno      ui-modules-tavrimeno                     4
//   <provider id>  provider-apps/<provider id>              5
//
// The module lock: first the in-process FairMutex (so one change per module
// runs at a time in this process, in arrival order), then an flock on
// `writer.lock` in the cache folder (so desktops sharing the workspace take
// turns). It is always taken in that order and released in the other. Reads
// of the state and of pages take no lock: every file they read is replaced
// atomically. Different modules never wait for each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fair_mutex.hpp"
#include "platform/file_lock.hpp"

namespace tesmora::http {
class HttpClient;
}

namespace tesmora::workspace::ui_modules {

inline constexpr std::string_view kPohodaModuleId = "pohoda";
inline constexpr std::string_view kTavrimenoModuleId = "tavrimeno";
inline constexpr std::string_view kPohodaModuleFolder = "ui-modules";
inline constexpr std::string_view kTavrimenoModuleFolder = "ui-modules-tavrimeno";
inline constexpr std::string_view kProviderModulesFolder = "provider-apps";
inline constexpr std::uint32_t kPohodaHostBridge = 3;
inline constexpr std::uint32_t kTavrimenoHostBridge = 4;
inline constexpr std::uint32_t kProviderHostBridge = 5;

// Whole Unix seconds now.
using UnixClock = std::function<std::uint64_t()>;

// What a module is opened with besides its identity. The shipped program
// uses the defaults; tests trust a test CA, shorten the lock's wait and the
// request limit, and set the clock.
struct InterfaceModuleOptions {
  std::optional<std::filesystem::path> extra_ca_file;
  platform::LockRetry lock_retry;
  UnixClock clock;                                    // none: the system clock (unix_now)
  std::chrono::milliseconds request_timeout{15'000};  // per request: connect and whole transfer
};

// Never changed after opening; shared by every task that uses the module.
class InterfaceModule {
 public:
  InterfaceModule(std::string id, std::filesystem::path folder, std::uint32_t host_bridge,
                  std::unique_ptr<http::HttpClient> client, platform::LockRetry lock_retry, UnixClock clock);
  ~InterfaceModule();
  InterfaceModule(const InterfaceModule&) = delete;
  InterfaceModule& operator=(const InterfaceModule&) = delete;

  // The module id a signed manifest's `module` must equal.
  const std::string& id() const { return id_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The highest host bridge version offered to the module's pages.
  std::uint32_t host_bridge() const { return host_bridge_; }
  // No redirects, options.request_timeout (15 s) per request, no user agent
  // and no cookies.
  http::HttpClient& client() const { return *client_; }
  const platform::LockRetry& lock_retry() const { return lock_retry_; }
  // Whole Unix seconds now, from the module's clock.
  std::uint64_t now() const { return clock_(); }
  // The lock's first level; use lock_interface_module().
  FairMutex& in_process_lock() const { return in_process_lock_; }

 private:
  const std::string id_;
  const std::filesystem::path folder_;
  const std::uint32_t host_bridge_;
  const std::unique_ptr<http::HttpClient> client_;  // thread-safe
  const platform::LockRetry lock_retry_;
  const UnixClock clock_;
  mutable FairMutex in_process_lock_;
};

// Opens the module `id` on `folder`: a symbolic link there is refused ("The
// interface cache must be a private local folder."), the folder and its
// parents are created (`io_error`), the temporaries an interrupted save
// left there ("*.tmp") are removed when writer.lock exists and no one holds
// it, and the HTTP client is built ("The interface update client could not
// start."). state.json is not read.
[[nodiscard]] Result<std::shared_ptr<InterfaceModule>> open_interface_module(const std::filesystem::path& folder,
                                                                             std::string_view id,
                                                                             std::uint32_t host_bridge,
                                                                             const InterfaceModuleOptions& options = {});

// The module of provider `provider_id` on provider-apps/<id> in
// `workspace_folder`, host bridge 5. The id is 2 to 64 bytes of lowercase
// ASCII letters, digits and "-", starting with a letter; otherwise "Choose a
// registered provider.".
[[nodiscard]] Result<std::shared_ptr<InterfaceModule>> open_provider_interface_module(
    const std::filesystem::path& workspace_folder, std::string_view provider_id,
    const InterfaceModuleOptions& options = {});

// The held module lock; dropping it closes writer.lock (releasing the file
// lock) and then releases the in-process lock.
class InterfaceModuleLock {
 public:
  InterfaceModuleLock(std::unique_lock<FairMutex> in_process, platform::FileLock file)
      : in_process_(std::move(in_process)), file_(std::move(file)) {}
  InterfaceModuleLock(InterfaceModuleLock&&) noexcept = default;
  InterfaceModuleLock& operator=(InterfaceModuleLock&&) noexcept = delete;
  ~InterfaceModuleLock() { file_.release(); }

 private:
  // Declared first so it is released last.
  std::unique_lock<FairMutex> in_process_;
  platform::FileLock file_;
};

// Waits without limit for the in-process lock, then for writer.lock (created
// when missing, never truncated): a link there gives "The interface cache
// lock needs review.", a file that cannot be opened or locked `io_error`, and
// another holder throughout the module's retry bound "Another desktop is
// finishing an interface update. Try again shortly.". On failure nothing
// stays held. Blocks the calling thread.
[[nodiscard]] Result<InterfaceModuleLock> lock_interface_module(const InterfaceModule& module);

}  // namespace tesmora::workspace::ui_modules
