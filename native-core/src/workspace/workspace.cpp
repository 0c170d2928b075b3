#include "workspace/workspace.hpp"
#include "workspace/ollama/hardware_probe.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "core/thread_start.hpp"
#include "platform/credential_store.hpp"
#include "platform/system_info.hpp"
#include "workspace/assistant/assistant.hpp"
#include "platform/connection_secrets.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/local_jobs/job_list.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/store/store.hpp"
#include "workspace/ui_modules/interface_module.hpp"

namespace tesmora::workspace {

bool dir_has_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path& data_dir,
                                                   WorkspaceOptions options) {
  const bool had_entries = dir_has_entries(data_dir);
  auto store = open_workspace_store(data_dir, options.legacy_dir);
  if (!store) return fail(store.error());
  // After the store: the key is bound to the folder's canonical path, which
  // exists only now.
  auto credentials = options.credentials ? options.credentials : platform::make_secret_service_store();
  WorkspaceOptions room_options = options;
  room_options.legacy_dir.reset();
  room_options.credentials = credentials;
  auto assistant = assistant::open_assistant(**store, data_dir, credentials, std::move(options.assistant));
  if (!assistant) return fail(std::move(assistant.error()));
  auto secrets = secret_store_for(std::move(credentials), data_dir);
  auto connection = tavrimeno::build_tavrimeno_connection(std::move(options.service));
  if (!connection) {
    if (connection.error().code == "timeout")
      return fail("timeout", "Tavrimeno did not respond in time. Try again.");
    return fail("network", "Could not connect securely to Tavrimeno. Check your internet connection.");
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
  auto launcher = options.launcher ? std::move(options.launcher)
                                   : TaskLauncher([](BackgroundTask task) { std::thread(std::move(task)).detach(); });
  room_options.launcher = launcher;
  std::shared_ptr<Workspace> workspace(new Workspace(data_dir, had_entries, std::move(*store), std::move(*assistant),
                                                     std::move(secrets),
                                                     std::move(*connection), std::move(*local_models),
                                                     std::move(hardware), std::move(launcher),
                                                     std::move(*pohoda_module), std::move(*tavrimeno_module),
                                                     std::move(*provider_store),
                                                     options.devices ? *options.devices : DeviceServerSettings{},
                                                     std::move(options.program_search_path)));
  workspace->activity_sync_ = std::move(options.activity_sync);
  workspace->background_ = std::move(options.background);
  workspace->room_options_ = std::move(room_options);
  workspace->relay_ = std::make_unique<RelayState>(std::move(options.relay));
  return workspace;
}

Workspace::Workspace(std::filesystem::path data_dir, bool had_entries,
                     std::unique_ptr<WorkspaceStore> store, std::shared_ptr<assistant::Assistant> assistant,
                     std::shared_ptr<const ConnectionSecrets> secrets,
                     std::unique_ptr<tavrimeno::TavrimenoConnection> connection,
                     std::unique_ptr<LocalModelClient> local_models, HardwareProbe hardware, TaskLauncher launcher,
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
      devices_(std::make_unique<DeviceServerState>(devices)) {}

// The sign-in listeners hold the assistant only weakly; they are stopped
// and joined here so no thread of this workspace outlives it. The update
// and health loops hold only a weak reference between cycles: waking them
// lets them see that and end.
Workspace::~Workspace() {
  background_wakeup_->close();
  assistant_->stop_sign_in_listeners();
}

Result<void> Workspace::try_launch(BackgroundTask task) const {
  try {
    launcher_(std::move(task));
  } catch (const std::system_error&) {
    return fail(thread_unavailable());
  }
  return {};
}

void Workspace::set_default_language(std::optional<std::string> language) {
  if (language) startup_language_.set(std::move(*language));
}

void Workspace::register_connector(std::shared_ptr<Connector> connector) {
  std::lock_guard lock(connectors_mu_);
  for (const auto& registered : connectors_)
    if (registered->id() == connector->id()) return;
  connectors_.push_back(std::move(connector));
}

Result<std::shared_ptr<Connector>> Workspace::connector(std::string_view id) const {
  {
    std::lock_guard lock(connectors_mu_);
    for (const auto& registered : connectors_)
      if (registered->id() == id) return registered;
  }
  if (id == kPohodaConnector.id) {
    return fail("connector_unavailable", "This Tesmora doesn't include the Pohoda connector.");
  }
  if (const auto* entry = builtin_connector_by_id(id)) {
    return fail("connector_unavailable",
                "This Tesmora doesn\u2019t include the " + std::string(entry->title) + ".");
  }
  return fail("connector_unavailable", "Choose an available connector.");
}

std::vector<std::shared_ptr<Connector>> Workspace::connectors() const {
  std::lock_guard lock(connectors_mu_);
  return connectors_;
}

bool Workspace::has_layer(std::string_view name) const {
  const auto layers = room_layers_.get();
  if (!layers) return true;
  return std::find(layers->begin(), layers->end(), name) != layers->end();
}

bool Workspace::provider_available() const {
  const auto scope = room_scope_.get();
  if (!scope) return true;
  return provider_store::provider_installed(scope->main_data_dir, scope->vexo_id);
}

Result<nlohmann::json> find_vexo_room(Workspace& workspace, std::string_view room_id) {
  if (!is_lower_hex64(room_id)) return fail("room_missing", "Choose a saved Vexo room.");
  return load_vexo_room(workspace, room_id);
}

namespace detail {

std::optional<std::filesystem::path> volume_of(const std::vector<std::filesystem::path>& mount_points,
                                               const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> best;
  std::size_t best_components = 0;
  const auto target = folder.lexically_normal();
  for (const auto& mount : mount_points) {
    const auto normal = mount.lexically_normal();
    auto m = normal.begin();
    auto f = target.begin();
    std::size_t components = 0;
    bool prefix = true;
    for (; m != normal.end(); ++m) {
      if (m->empty()) continue;  // the empty last element of a trailing "/"
      if (f == target.end() || *m != *f) {
        prefix = false;
        break;
      }
      ++f;
      ++components;
    }
    if (prefix && (!best || components >= best_components)) {
      best = mount;
      best_components = components;
    }
  }
  return best;
}

}  // namespace detail

namespace {

// One machine reading: the facts read once and the load read again when stale.
struct MachineFacts {
  std::string cpu;
  unsigned threads = 1;
  std::uint64_t ram_total_bytes = 0;
  std::optional<std::filesystem::path> volume;
};

struct MachineLoad {
  std::uint64_t ram_available_bytes = 0;
  std::optional<platform::DiskSpace> disk;
};

MachineSources with_platform_defaults(MachineSources sources) {
  if (!sources.cpu_brand) sources.cpu_brand = platform::cpu_brand;
  if (!sources.hardware_threads) sources.hardware_threads = platform::hardware_threads;
  if (!sources.memory_info) sources.memory_info = platform::memory_info;
  if (!sources.mount_points) sources.mount_points = platform::mount_points;
  if (!sources.disk_space) sources.disk_space = platform::disk_space;
  if (!sources.now) sources.now = [] { return std::chrono::steady_clock::now(); };
  return sources;
}

MachineFacts read_machine_facts(const MachineSources& sources, const std::filesystem::path& data_dir,
                                const platform::MemoryInfo& memory) {
  std::error_code ec;
  auto folder = std::filesystem::absolute(data_dir, ec);
  if (ec) folder = data_dir;
  return MachineFacts{
      .cpu = sources.cpu_brand().value_or("CPU locale"),
      .threads = sources.hardware_threads(),
      .ram_total_bytes = memory.total_bytes,
      .volume = detail::volume_of(sources.mount_points(), folder),
  };
}

MachineLoad read_machine_load(const MachineSources& sources, const MachineFacts& facts,
                              const platform::MemoryInfo& memory) {
  return MachineLoad{
      .ram_available_bytes = memory.available_bytes,
      .disk = facts.volume ? sources.disk_space(*facts.volume) : std::nullopt,
  };
}

nlohmann::json hardware_value(const std::filesystem::path& data_dir, const MachineFacts& facts,
                              const MachineLoad& load) {
  constexpr double kGb = 1'000'000'000.0;
  nlohmann::json disk_free = nullptr;
  nlohmann::json disk_total = nullptr;
  if (load.disk) {
    disk_free = static_cast<double>(load.disk->free_bytes) / kGb;
    disk_total = static_cast<double>(load.disk->total_bytes) / kGb;
  }
  return nlohmann::json{
      {"cpu", facts.cpu},
      {"threads", facts.threads},
      {"ram_total_gb", static_cast<double>(facts.ram_total_bytes) / kGb},
      {"ram_available_gb", static_cast<double>(load.ram_available_bytes) / kGb},
      {"disk_free_gb", disk_free},
      {"disk_total_gb", disk_total},
      {"platform", "linux"},
      {"data_path", data_dir.string()},
      {"compute", "Nativo \u00b7 CPU conservativa \u00b7 accelerazione gestita da Ollama"},
      {"ollama_installed", false},
  };
}

}  // namespace

nlohmann::json probe_hardware(const std::filesystem::path& data_dir) {
  const auto sources = with_platform_defaults({});
  const auto memory = sources.memory_info();
  const auto facts = read_machine_facts(sources, data_dir, memory);
  return hardware_value(data_dir, facts, read_machine_load(sources, facts, memory));
}

HardwareProbe cached_hardware_probe(const std::filesystem::path& data_dir, MachineSources sources) {
  struct Cache {
    std::mutex mutex;
    // Guarded by `mutex`: the first reading, and the time of the latest load.
    std::optional<MachineFacts> facts;
    MachineLoad load;
    std::chrono::steady_clock::time_point load_time;
  };
  auto cache = std::make_shared<Cache>();
  return [data_dir, cache, sources = with_platform_defaults(std::move(sources))] {
    std::lock_guard lock(cache->mutex);
    const auto now = sources.now();
    if (!cache->facts) {
      const auto memory = sources.memory_info();
      cache->facts = read_machine_facts(sources, data_dir, memory);
      cache->load = read_machine_load(sources, *cache->facts, memory);
      cache->load_time = now;
    } else if (now - cache->load_time >= kMachineLoadMaxAge) {
      cache->load = read_machine_load(sources, *cache->facts, sources.memory_info());
      cache->load_time = now;
    }
    return hardware_value(data_dir, *cache->facts, cache->load);
  };
}

}  // namespace tesmora::workspace
