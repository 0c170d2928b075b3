// The core's object for one workspace: the main workspace, opened once at
// start-up on the workspace data folder, or the workspace of one Vexo room.
// Shared by std::shared_ptr; background tasks hold std::weak_ptr so the
// workspace can go away. Every method may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/fair_mutex.hpp"
#include "core/single_permit.hpp"
#include "core/wakeup.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::platform {
class ConnectionSecrets;  // platform/connection_secrets.hpp
}

namespace tesmora::workspace::assistant {
class Assistant;  // workspace/assistant/assistant.hpp
}
namespace tesmora::workspace::rooms {
class RoomCompute;  // workspace/rooms/room_compute.hpp
}

namespace tesmora::workspace::ui_modules {
class InterfaceModule;  // workspace/ui_modules/interface_module.hpp
}
namespace tesmora::workspace::provider_store {
class ProviderStore;  // workspace/provider_store/provider_store.hpp
}

namespace tesmora::workspace {

class Connector;          // workspace/connectors/connector.hpp
class RoomActivity;       // workspace/activity_sync/room_activity.hpp
using platform::ConnectionSecrets;
class DeviceServerState;  // workspace/devices/device_server_state.hpp
struct DeviceServerSettings;
class LocalJobs;          // workspace/local_jobs/job_list.hpp
class LocalModelClient;   // workspace/ollama/local_model_client.hpp
class RelayState;         // workspace/relay/relay_state.hpp
class WorkspaceStore;     // workspace/store/store.hpp
struct WorkspaceOptions;  // workspace/workspace_options.hpp

// A value that is set at most once; later attempts are ignored.
template <class T>
class SetOnce {
 public:
  // True when this call stored the value.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

// The Vexo room a room workspace belongs to.
struct RoomScope {
  std::filesystem::path main_data_dir;
  std::string vexo_id;
};

// A piece of background work, run once to its end.
using BackgroundTask = std::move_only_function<void()>;
// Starts a background task and returns without waiting for it.
using TaskLauncher = std::function<void(BackgroundTask)>;

// How the background sync task of a workspace waits and reads the time, and
// the room operations it calls. The shipped program uses the defaults; tests
// step the cycles one by one and record the room calls.
struct ActivitySyncSettings {
  std::function<void()> pause;           // none: sleeps 10 s
  std::function<std::uint64_t()> clock;  // none: unix_now
  std::shared_ptr<RoomActivity> room;    // none: the room's own operations and the POHODA watch
};

// How the main workspace's update loop (every 600 s) and connector health
// loop (every 30 s) wait, and the pass each runs for one connector. The
// shipped program uses the defaults; tests shorten the periods and count
// the passes.
struct BackgroundLoopSettings {
  std::chrono::milliseconds update_period{600'000};
  std::chrono::milliseconds health_period{30'000};
  std::function<void(const std::shared_ptr<Connector>&)> update_pass;  // none: auto_update_connector
  std::function<void(const std::shared_ptr<Connector>&)> health_pass;  // none: supervise_connector
};

class Workspace {
 public:
  // Opens the workspace on `data_dir`: the store (created or migrated from
  // the legacy folder when given), the assistant (its tables and host id),
  // the connection-secrets store, the Tavrimeno service connection, the
  // local model engine client and the two built-in interface modules
  // (POHODA on "ui-modules", then Tavrimeno on "ui-modules-tavrimeno"),
  // then the Vexo provider store on "provider-store".
  // Errors: the store's and the assistant's errors as they are, `timeout` /
  // `network` when the service connection cannot be built, `runtime_error`
  // when the engine client cannot, and an interface module's or the provider
  // store's opening error as it is. Without options the shipped defaults
  // (workspace/workspace_options.hpp) hold.
  [[nodiscard]] static Result<std::shared_ptr<Workspace>> open(const std::filesystem::path& data_dir);
  [[nodiscard]] static Result<std::shared_ptr<Workspace>> open(const std::filesystem::path& data_dir,
                                                               WorkspaceOptions options);

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The data folder held at least one entry before the workspace was opened.
  bool had_entries() const { return had_entries_; }
  WorkspaceStore& store() const { return *store_; }
  const std::shared_ptr<const ConnectionSecrets>& secrets() const { return secrets_; }
  // The assistant opened with this workspace; shared with the requests that
  // use it.
  const std::shared_ptr<assistant::Assistant>& assistant() const { return assistant_; }

  // Only the first call has an effect.
  void set_default_language(std::optional<std::string> language);
  std::optional<std::string> startup_language() const { return startup_language_.get(); }

  // Marks this workspace as the one of a Vexo room; only the first call of
  // each has an effect.
  void set_room_scope(RoomScope scope) { room_scope_.set(std::move(scope)); }
  void set_room_layers(std::vector<std::string> layers) { room_layers_.set(std::move(layers)); }
  std::optional<RoomScope> room_scope() const { return room_scope_.get(); }
  bool is_main() const { return !room_scope_.get().has_value(); }

  // Appends `connector` unless a connector with its id is registered already.
  void register_connector(std::shared_ptr<Connector> connector);
  // The registered connector with exactly this id. Error:
  // `connector_unavailable` with the connector's own sentence.
  [[nodiscard]] Result<std::shared_ptr<Connector>> connector(std::string_view id) const;
  // A copy of the registered list, in registration order.
  std::vector<std::shared_ptr<Connector>> connectors() const;

  // Opens the workspace of one of this workspace's Vexo rooms on `folder`
  // with the options this workspace was opened with (the credential store
  // and the launcher as resolved), without the legacy folder. Errors: those
  // of open().
  [[nodiscard]] Result<std::shared_ptr<Workspace>> open_room_workspace(const std::filesystem::path& folder) const;
  // The Vexo room lock: serialises creating Vexo rooms and opening their
  // workspaces; guards vexo_room_workspaces(). Taken before any store lock.
  std::mutex& vexo_room_lock() { return vexo_room_lock_; }
  // The open workspaces of this workspace's Vexo rooms, by room id; entries
  // are never removed while this workspace lives.
  std::map<std::string, std::shared_ptr<Workspace>, std::less<>>& vexo_room_workspaces(
      const std::unique_lock<std::mutex>&) {
    return vexo_room_workspaces_;
  }

  // True in the main workspace; in a room workspace only for a listed layer.
  bool has_layer(std::string_view name) const;
  // True in the main workspace; in a room workspace while its Vexo is installed.
  bool provider_available() const;

  // Serialises reads and writes of preferences.json.
  std::mutex& preferences_lock() { return preferences_lock_; }
  // Held while the one-sync-connector rule is checked and its action runs.
  FairMutex& one_sync_lock() { return one_sync_lock_; }
  // Held for a whole request under "tavrimeno/"; guards connection_locked().
  FairMutex& connection_lock() { return connection_lock_; }
  tavrimeno::TavrimenoConnection& connection_locked(const std::unique_lock<FairMutex>&) {
    return *connection_;
  }
  // The service's addresses this workspace was opened with; constant.
  const tavrimeno::ServiceSettings& service_settings() const { return connection_->settings; }
  // Around the local POHODA folder operations.
  std::mutex& pohoda_local_lock() { return pohoda_local_lock_; }

  // The rooms whose laptop compute is on and the one compute permit.
  rooms::RoomCompute& room_compute() { return *room_compute_; }

  // The client of the local model engine; its port may change at any time.
  LocalModelClient& local_models() const { return *local_models_; }
  // Held by local engine work that must not overlap other such work (a
  // local-model job, a semantic search); only ever tried, never waited for.
  SinglePermit& engine_permit() { return engine_permit_; }
  // The local-model jobs of this workspace; has its own lock.
  LocalJobs& jobs() const { return *jobs_; }
  // The machine probe the local-model code reads (memory, free disk): the
  // `HardwareProbe` of workspace/ollama/engine_status.hpp.
  const std::function<nlohmann::json()>& hardware_probe() const { return hardware_; }
  // How long a model download may hear nothing from the engine before it is
  // given up.
  std::chrono::milliseconds pull_idle_limit() const { return pull_idle_limit_; }
  // The built-in interface modules, opened with the workspace.
  ui_modules::InterfaceModule& pohoda_module() const { return *pohoda_module_; }
  ui_modules::InterfaceModule& tavrimeno_module() const { return *tavrimeno_module_; }
  // The workspace's Vexo library, opened with the workspace.
  provider_store::ProviderStore& provider_store() const { return *provider_store_; }
  // Where outside programs are looked up (WorkspaceOptions).
  const std::optional<std::string>& program_search_path() const { return program_search_path_; }
  // Starts `task` in the background and returns at once.
  void launch(BackgroundTask task) const { launcher_(std::move(task)); }
  // launch for work a request starts: a thread the system refuses is the
  // request's error thread_unavailable (`task` is then dropped unrun),
  // never an exception.
  [[nodiscard]] Result<void> try_launch(BackgroundTask task) const;
  // The device interface of this workspace; has its own locks.
  DeviceServerState& devices() const { return *devices_; }
  // The relay loop's flags and status line; has its own lock.
  RelayState& relay() const { return *relay_; }

  // Each flips from false to true once; true when this call flipped it.
  bool mark_background_started() { return !background_started_.exchange(true); }
  bool mark_activity_started() { return !activity_started_.exchange(true); }
  // Lets the next "tavrimeno/" request start the background sync task again
  // (its task ended because the Vexo of this room workspace was removed).
  void clear_activity_started() { (void)activity_started_.exchange(false); }
  // Set when the workspace is opened; read without a lock.
  const ActivitySyncSettings& activity_sync_settings() const { return activity_sync_; }
  const BackgroundLoopSettings& background_settings() const { return background_; }
  // The update and health loops sleep on this; closed when the workspace
  // is destroyed, so they wake and find it gone.
  const std::shared_ptr<Wakeup>& background_wakeup() const { return background_wakeup_; }

 private:
  Workspace(std::filesystem::path data_dir, bool had_entries, std::unique_ptr<WorkspaceStore> store,
            std::shared_ptr<assistant::Assistant> assistant, std::shared_ptr<const ConnectionSecrets> secrets,
            std::unique_ptr<tavrimeno::TavrimenoConnection> connection,
            std::unique_ptr<LocalModelClient> local_models, std::function<nlohmann::json()> hardware,
            TaskLauncher launcher,
            std::shared_ptr<ui_modules::InterfaceModule> pohoda_module,
            std::shared_ptr<ui_modules::InterfaceModule> tavrimeno_module,
            std::shared_ptr<provider_store::ProviderStore> provider_store,
            const DeviceServerSettings& devices, std::optional<std::string> program_search_path);

  // Constant after construction; read without a lock.
  const bool had_entries_;
  const std::filesystem::path data_dir_;
  const std::unique_ptr<WorkspaceStore> store_;  // has its own lock (the store lock)
  const std::shared_ptr<assistant::Assistant> assistant_;  // has its own locks
  const std::shared_ptr<const ConnectionSecrets> secrets_;  // thread-safe
  const std::unique_ptr<LocalModelClient> local_models_;    // thread-safe
  const std::unique_ptr<LocalJobs> jobs_;                   // has its own lock
  const std::function<nlohmann::json()> hardware_;
  const TaskLauncher launcher_;
  const std::shared_ptr<ui_modules::InterfaceModule> pohoda_module_;     // thread-safe
  const std::shared_ptr<ui_modules::InterfaceModule> tavrimeno_module_;  // thread-safe
  const std::shared_ptr<provider_store::ProviderStore> provider_store_;  // has its own locks
  const std::optional<std::string> program_search_path_;
  ActivitySyncSettings activity_sync_;  // set by open() before the workspace is shared
  BackgroundLoopSettings background_;   // set by open() before the workspace is shared
  const std::shared_ptr<Wakeup> background_wakeup_ = std::make_shared<Wakeup>();
  std::chrono::milliseconds pull_idle_limit_{};  // set by open() before the workspace is shared
  // What open_room_workspace() opens with; set by open() before the
  // workspace is shared.
  std::unique_ptr<WorkspaceOptions> room_options_;

  std::mutex vexo_room_lock_;  // guards vexo_room_workspaces_
  std::map<std::string, std::shared_ptr<Workspace>, std::less<>> vexo_room_workspaces_;

  // Set at most once each.
  SetOnce<std::vector<std::string>> room_layers_;
  SetOnce<RoomScope> room_scope_;
  SetOnce<std::string> startup_language_;

  mutable std::mutex connectors_mu_;  // guards connectors_
  std::vector<std::shared_ptr<Connector>> connectors_;

  FairMutex one_sync_lock_;
  FairMutex connection_lock_;  // guards connection_
  const std::unique_ptr<tavrimeno::TavrimenoConnection> connection_;
  std::mutex pohoda_local_lock_;
  std::mutex preferences_lock_;
  const std::unique_ptr<rooms::RoomCompute> room_compute_;  // has its own lock
  SinglePermit engine_permit_;       // thread-safe
  std::atomic<bool> background_started_{false};
  std::atomic<bool> activity_started_{false};
  // Set by open() right after construction, constant afterwards.
  std::unique_ptr<RelayState> relay_;
  // Declared last, so destroyed first: the device interface stops before
  // anything its requests could reach goes away.
  const std::unique_ptr<DeviceServerState> devices_;
};

// True when `folder` could be listed and held at least one entry; a missing
// or unreadable folder counts as empty.
bool dir_has_entries(const std::filesystem::path& folder);

}  // namespace tesmora::workspace
