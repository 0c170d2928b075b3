/*
 * Builds a workspace from its data folder and answers for its connectors, room limits and
 * background launches. Opening runs as a chain in which the first failing step returns its error
 * and no workspace; the parts are then moved into the private constructor, and the remaining
 * settings are filled in before the pointer is handed out. The resolved options are kept as a
 * template, so a room workspace goes through the same chain on its own folder. Later state is
 * either set once or guarded by a mutex, so callers on different threads get copies rather than
 * references into it.
 */
#include "workspace/workspace.hpp"
#include "workspace/workspace_options.hpp"
#include "workspace/ollama/hardware_probe.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/thread_start.hpp"
#include "platform/connection_secrets.hpp"
#include "platform/credential_store.hpp"
#include "workspace/assistant/assistant.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/local_jobs/job_list.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/relay/relay_state.hpp"
#include "workspace/rooms/room_compute.hpp"
#include "workspace/store/store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace_errors.hpp"

namespace tesmora::workspace {

bool dir_has_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // The error_code overload reports a failed listing in ec instead of throwing, and the check on
  // ec turns that into "no entries".
  return !ec && it != std::filesystem::directory_iterator();
}

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path& data_dir) {
  return open(data_dir, WorkspaceOptions{});
}

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path& data_dir,
                                                   WorkspaceOptions options) {
  // Must be read before the store is opened: creating the store may put files in the folder, and a
  // new folder would then look used.
  const bool had_entries = dir_has_entries(data_dir);
  auto store = open_workspace_store(data_dir, options.legacy_dir);
  if (!store) return fail(store.error());
  // After the store: the key is bound to the folder's canonical path, which
  // exists only now.
  auto credentials = options.credentials ? options.credentials : platform::make_secret_service_store();
  // Copied before the moves below empty parts of options. Dropping legacy_dir keeps a room from
  // migrating the old data again, and the resolved credentials make rooms share this store. The
  // hardware probe stays as given, so without one a room builds its own on its own folder.
  WorkspaceOptions room_options = options;
  room_options.legacy_dir.reset();
  room_options.credentials = credentials;
  auto assistant = assistant::open_assistant(**store, data_dir, credentials, std::move(options.assistant));
  if (!assistant) return fail(std::move(assistant.error()));
  auto secrets = secret_store_for(std::move(credentials), data_dir);
  auto connection = tavrimeno::build_tavrimeno_connection(std::move(options.service));
  if (!connection) {
    // Only the code "timeout" keeps its meaning; every other build failure is reported as a
    // network error.
    const bool timed_out = connection.error().code == "timeout";
    return fail(tavrimeno::to_error(timed_out ? tavrimeno::errors::timeout() : tavrimeno::errors::network()));
  }
  auto local_models = local_model_client();
  if (!local_models) return fail(std::move(local_models.error()));
  const ui_modules::InterfaceModuleOptions module_options{.extra_ca_file = options.interface_module_ca};
  auto pohoda_module = ui_modules::open_interface_module(data_dir / ui_modules::kPohodaModuleFolder,
                                                         ui_modules::kPohodaModuleId,
                                                         ui_modules::kPohodaHostBridge, module_options);
  if (!pohoda_module) return fail(std::move(pohoda_module.error()));
  auto tavrimeno_module = ui_modules::open_interface_module(data_dir / ui_modules::kTavrimenoModuleFolder,
                                                            ui_modules::kTavrimenoModuleId,
                                                            ui_modules::kTavrimenoHostBridge, module_options);
  if (!tavrimeno_module) return fail(std::move(tavrimeno_module.error()));
  auto provider_store = provider_store::open_provider_store(data_dir, {.extra_ca_file = options.interface_module_ca});
  if (!provider_store) return fail(std::move(provider_store.error()));
  auto hardware = options.hardware ? std::move(options.hardware)
                                   : cached_hardware_probe(data_dir);
  // The default starts one detached thread per task, so nothing joins it and an exception leaving
  // the task would end the program. std::thread throws std::system_error when no thread can be
  // started, which try_launch relies on.
  auto launcher = options.launcher ? std::move(options.launcher)
                                   : TaskLauncher([](BackgroundTask task) { std::thread(std::move(task)).detach(); });
  // Has to precede the constructor call, which moves launcher away.
  room_options.launcher = launcher;
  // The constructor is private, so std::make_shared cannot reach it. Moving the store's unique_ptr
  // leaves the store object at its address, so the reference given to the assistant above stays
  // valid.
  std::shared_ptr<Workspace> workspace(new Workspace(data_dir, had_entries, std::move(*store), std::move(*assistant),
                                                     std::move(secrets),
                                                     std::move(*connection), std::move(*local_models),
                                                     std::move(hardware), std::move(launcher),
                                                     std::move(*pohoda_module), std::move(*tavrimeno_module),
                                                     std::move(*provider_store),
                                                     options.devices ? *options.devices : DeviceServerSettings{},
                                                     std::move(options.program_search_path)));
  // These members are plain, unlocked fields; writing them is sound only here, while no other
  // thread can hold the workspace.
  workspace->activity_sync_ = std::move(options.activity_sync);
  workspace->background_ = std::move(options.background);
  workspace->pull_idle_limit_ = options.pull_idle_limit;
  workspace->room_options_ = std::make_unique<WorkspaceOptions>(std::move(room_options));
  workspace->relay_ = std::make_unique<RelayState>(std::move(options.relay));
  return workspace;
}

// Leaves relay_ and room_options_ null; open() fills them, and relay() and open_room_workspace()
// dereference them without a check.
Workspace::Workspace(std::filesystem::path data_dir, bool had_entries,
                     std::unique_ptr<WorkspaceStore> store, std::shared_ptr<assistant::Assistant> assistant,
                     std::shared_ptr<const ConnectionSecrets> secrets,
                     std::unique_ptr<tavrimeno::TavrimenoConnection> connection,
                     std::unique_ptr<LocalModelClient> local_models, std::function<nlohmann::json()> hardware,
                     TaskLauncher launcher,
                     std::shared_ptr<ui_modules::InterfaceModule> pohoda_module,
                     std::shared_ptr<ui_modules::InterfaceModule> tavrimeno_module,
                     std::shared_ptr<provider_store::ProviderStore> provider_store,
                     const DeviceServerSettings& devices, std::optional<std::string> program_search_path)
    : had_entries_(had_entries),
      data_dir_(std::move(data_dir)),
      store_(std::move(store)),
      assistant_(std::move(assistant)),
      secrets_(std::move(secrets)),
      local_models_(std::move(local_models)),
      jobs_(std::make_unique<LocalJobs>()),
      hardware_(std::move(hardware)),
      launcher_(std::move(launcher)),
      pohoda_module_(std::move(pohoda_module)),
      tavrimeno_module_(std::move(tavrimeno_module)),
      provider_store_(std::move(provider_store)),
      program_search_path_(std::move(program_search_path)),
      connection_(std::move(connection)),
      room_compute_(std::make_unique<rooms::RoomCompute>()),
      devices_(std::make_unique<DeviceServerState>(devices)) {}

// The sign-in listeners hold the assistant only weakly; they are stopped
// and joined here so no thread of this workspace outlives it. The update
// and health loops hold only a weak reference between cycles: waking them
// lets them see that and end.
Workspace::~Workspace() {
  // The body runs before any member is destroyed, so both objects are still there. The assistant
  // is shared and may live on in a request, which is why its listeners are stopped explicitly
  // instead of by its destructor.
  background_wakeup_->close();
  assistant_->stop_sign_in_listeners();
}

// Passes a copy of the template, so it can be called repeatedly. The result has no room scope or
// layers yet: until the caller sets them, is_main() is true and no layer is refused.
Result<std::shared_ptr<Workspace>> Workspace::open_room_workspace(const std::filesystem::path& folder) const {
  return open(folder, *room_options_);
}

Result<void> Workspace::try_launch(BackgroundTask task) const {
  try {
    launcher_(std::move(task));
  } catch (const std::system_error&) {
    // Only std::system_error becomes a result; any other exception from the launcher still reaches
    // the caller.
    return fail(thread_unavailable());
  }
  return {};
}

void Workspace::set_default_language(std::optional<std::string> language) {
  // An absent language does not use up the single set, so a later call with a value still counts.
  if (language) startup_language_.set(std::move(*language));
}

void Workspace::register_connector(std::shared_ptr<Connector> connector) {
  // Held over both the search and the append, so two threads cannot add the same id; the first
  // registration wins and a duplicate is dropped silently.
  std::lock_guard lock(connectors_mu_);
  for (const auto& registered : connectors_)
    if (registered->id() == connector->id()) return;
  connectors_.push_back(std::move(connector));
}

Result<std::shared_ptr<Connector>> Workspace::connector(std::string_view id) const {
  {
    // The inner block releases the lock before an error is put together.
    std::lock_guard lock(connectors_mu_);
    for (const auto& registered : connectors_)
      if (registered->id() == id) return registered;
  }
  // Tested before the built-in table because this connector has its own error; a known built-in is
  // named by its title, and an unknown id gets the general request to choose another.
  if (id == kPohodaConnector.id) {
    return fail(pohoda_connector_not_included());
  }
  if (const auto* entry = builtin_connector_by_id(id)) {
    return fail(connector_not_included(entry->title));
  }
  return fail(choose_available_connector());
}

std::vector<std::shared_ptr<Connector>> Workspace::connectors() const {
  std::lock_guard lock(connectors_mu_);
  return connectors_;
}

bool Workspace::has_layer(std::string_view name) const {
  const auto layers = room_layers_.get();
  // Depends on whether layers were set, not on the room scope. With the list {"a"}, "a" is true
  // and "b" false; an empty list refuses every name.
  if (!layers) return true;
  return std::find(layers->begin(), layers->end(), name) != layers->end();
}

bool Workspace::provider_available() const {
  const auto scope = room_scope_.get();
  if (!scope) return true;
  // Asks again on each call, with the main workspace's folder rather than this room's, so the
  // answer is not cached here.
  return provider_store::provider_installed(scope->main_data_dir, scope->vexo_id);
}

}  // namespace tesmora::workspace
