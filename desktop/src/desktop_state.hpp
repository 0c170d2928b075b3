// The shell's own shared state: the desktop's service connection, the
// application library, the application data folder and the BI store with
// the BI window's sign-in. Registered once at start-up, it lives until the
// process ends.
//
// One holder at a time, waiters served in arrival order (a FairMutex): a
// command that uses the data takes the lock after its window guard and holds
// it to its end, across network calls. Commands run on worker threads, so
// waiting blocks only the waiting command's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "apps/app_library.hpp"
#include "bi/vault.hpp"
#include "bi_window_handle.hpp"
#include "core/fair_mutex.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::desktop {

struct DesktopData {
  std::unique_ptr<tavrimeno::TavrimenoConnection> service_connection;
  InstalledApps apps;
  std::filesystem::path app_data_dir;
  Result<bi::BiStore> bi_store;  // or the error of opening it at start-up
  std::shared_ptr<BiWindowHandle> bi_session;  // empty when no sign-in runs
  WebWorkspaceAddresses web_addresses;  // constant
};

class DesktopState {
 public:
  explicit DesktopState(DesktopData data) : data_(std::move(data)) {}
  DesktopState(const DesktopState&) = delete;
  DesktopState& operator=(const DesktopState&) = delete;

  // The data while the returned lock is held.
  class Locked {
   public:
    DesktopData& data() { return *data_; }
    DesktopData* operator->() { return data_; }

   private:
    friend class DesktopState;
    Locked(FairMutex& mutex, DesktopData& data) : lock_(mutex), data_(&data) {}
    Locked(std::unique_lock<FairMutex> lock, DesktopData& data) : lock_(std::move(lock)), data_(&data) {}
    std::unique_lock<FairMutex> lock_;
    DesktopData* data_;
  };

  // Waits for every earlier holder and waiter.
  Locked lock() { return Locked(mutex_, data_); }
  // The lock only when nobody holds it or waits for it; none otherwise.
  std::optional<Locked> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Locked(std::move(lock), data_);
  }
  // Holders and waiters right now (a snapshot).
  std::uint64_t callers() { return mutex_.callers(); }

 private:
  FairMutex mutex_;
  DesktopData data_;  // guarded by mutex_
};

}  // namespace tesmora::desktop
