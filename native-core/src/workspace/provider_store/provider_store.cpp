/*
 * Keeps the Vexo library on disk and answers questions about what is installed. Each lookup loads
 * the state file afresh, so it sees the last completed save. A writer takes
 * lock_provider_store_writer, loads the state, changes its copy and hands it to
 * save_provider_store_state before letting the lock go; without that order two writers could
 * overwrite each other's changes. The interface modules are the one thing held in memory, in a map
 * on the store with its own mutex. That map says nothing about installation, which is always read
 * from the state.
 */
#include "workspace/provider_store/provider_store.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/strict_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/no_follow.hpp"
#include "platform/random.hpp"
#include "platform/receipt_files.hpp"
#include "workspace/provider_store/provider_store_errors.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"

namespace tesmora::workspace::provider_store {
namespace {

// The deepest record nests six levels: state, installed, Installed, Definition, layers, Layer. A
// new level in any of these records uses up the margin.
constexpr std::size_t kStateDepth = 8;

// Serves the functions that get a data folder and no store handle; it has to give the same path as
// ProviderStore::folder().
std::filesystem::path store_folder(const std::filesystem::path& data_dir) { return data_dir / kStoreFolder; }

}  // namespace

// Absent keys take their defaults here, so an empty object reads as a store without a registry.
json::ReadResult<ProviderStoreState> ProviderStoreState::deserialize(std::string_view text) {
  auto value = json::parse_strict(text, kStateDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_value<ProviderStoreState>(*value);
}

std::string ProviderStoreState::serialize() const { return json::write_document(*this); }

Result<std::shared_ptr<ProviderStore>> open_provider_store(const std::filesystem::path& data_dir,
                                                           ProviderStoreOptions options) {
  const auto folder = store_folder(data_dir);
  // Looked at before create_directories, which would accept a link to an existing directory as if
  // it were the folder.
  if (platform::entry_type_no_follow(folder) == platform::EntryType::symlink) {
    return fail(library_folder_not_private());
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(io_error());
  // What a save interrupted by a crash left: removed only while no writer
  // can be in the middle of one, so a lock held elsewhere leaves them for
  // the next open. Every save holds writer.lock: without one there was
  // none, and none is made here.
  const auto lock_file = folder / kWriterLockFile;
  if (platform::entry_type_no_follow(lock_file) == platform::EntryType::regular) {
    // A single attempt without a pause, so opening the store never waits for another writer. The
    // lock lives until the end of this block and so covers the whole cleanup.
    if (auto held = platform::lock_file_no_follow(lock_file, {.attempts = 1, .pause = {}})) {
      remove_leftover_temporaries(folder);
    }
  }
  return std::make_shared<ProviderStore>(data_dir, std::move(options));
}

Result<ProviderStoreState> load_provider_store_state(const std::filesystem::path& data_dir) {
  const auto path = store_folder(data_dir) / kStateFile;
  // Only a state file that is not there is the empty state: a fault while
  // looking at it must not let a writer save an empty store over it.
  const auto type = platform::entry_type_no_follow(path);
  if (!type) return fail(io_error());
  if (*type == platform::EntryType::missing) return ProviderStoreState{};
  if (*type == platform::EntryType::symlink) return fail(library_needs_review());

  auto opened = platform::open_no_follow(path);
  if (!opened) {
    switch (opened.error()) {
      case platform::OpenFailure::missing:
        // The file was there at the first look and is gone now, which counts the same as never
        // having been there.
        return ProviderStoreState{};
      case platform::OpenFailure::link:
        return fail(library_needs_review());
      case platform::OpenFailure::failed:
        break;
    }
    return fail(io_error());
  }
  // The size from the open handle refuses an oversized file before any of it is read.
  if (!opened->regular || opened->size > kMaxStoreStateBytes) return fail(library_needs_review());
  // One byte over the bound shows a file that grew since the fstat.
  auto bytes = platform::read_opened(*opened, kMaxStoreStateBytes + 1);
  if (!bytes) return fail(io_error());
  if (bytes->size() > kMaxStoreStateBytes) return fail(library_needs_review());
  auto state = ProviderStoreState::deserialize(*bytes);
  if (!state) return fail(invalid_data());
  return std::move(*state);
}

// Rereads the file on every call; a caller needing several facts that agree should load once and
// use that copy.
Result<ProviderStoreState> load_provider_store_state(const ProviderStore& store) {
  return load_provider_store_state(store.data_dir());
}

// The state goes first and the receipt second, so a receipt is never written for a state that was
// not saved. An error after the first step, from the random id or the receipt, does not undo the
// new state.
Result<void> save_provider_store_state(const ProviderStore& store, const ProviderStoreState& state,
                                       std::string_view action, std::string_view provider) {
  const auto folder = store.folder();
  if (auto written = replace_file_atomically(folder / kStateFile, state.serialize()); !written) return written;
  auto id = random_id();
  if (!id) return fail(std::move(id.error()));
  const ProviderReceipt receipt{.action = std::string(action), .at = now_rfc3339(), .provider = std::string(provider)};
  std::string bytes;
  json::write_value(bytes, receipt);
  auto written = replace_file_atomically(folder / ("receipt-" + *id + ".json"), bytes);
  // Old receipts are trimmed only once the new one is on disk, and the outcome of trimming does
  // not affect the result.
  if (written) keep_newest_receipts(folder, kKeptStoreReceipts);
  return written;
}

Result<ProviderStoreLock> lock_provider_store_writer(const ProviderStore& store) {
  // Threads of this process queue here first, so only one of them at a time tries for writer.lock.
  // This wait has no limit; the retry bound covers the file alone. On each error return below, the
  // destructor frees the mutex.
  std::unique_lock in_process(store.in_process_lock());
  auto file = platform::lock_file_no_follow(store.folder() / kWriterLockFile, store.options().lock_retry);
  if (!file) {
    switch (file.error()) {
      case platform::NoFollowLockFailure::link:
        return fail(library_lock_needs_review());
      case platform::NoFollowLockFailure::held:
        return fail(library_lock_busy());
      case platform::NoFollowLockFailure::open_failed:
      case platform::NoFollowLockFailure::lock_failed:
        break;
    }
    return fail(io_error());
  }
  // Both levels move into the returned object, so the caller holds the writer lock for as long as
  // that object lives.
  return ProviderStoreLock(std::move(in_process), std::move(*file));
}

// A missing state file loads as the empty state, which has no registry, so a fresh data folder
// answers true for every id. A damaged file answers false.
bool provider_installed(const std::filesystem::path& data_dir, std::string_view provider_id) {
  const auto state = load_provider_store_state(data_dir);
  if (!state) return false;
  if (!state->registry) return true;
  return state->installed.contains(std::string(provider_id));
}

// Looks only at the installed map and not at the registry, so on a store never initialised it can
// report an id as not installed while provider_installed says true.
Result<Definition> find_installed_definition(const ProviderStore& store, std::string_view provider_id) {
  auto state = load_provider_store_state(store);
  if (!state) return fail(std::move(state.error()));
  const auto entry = state->installed.find(std::string(provider_id));
  if (entry == state->installed.end()) return fail(vexo_not_installed());
  // The loaded state is local to this call, so its Definition can be moved out without touching
  // anything shared.
  return std::move(entry->second.definition);
}

// Two kinds of absence stay apart: an empty optional means no registry yet, an empty vector means
// a registry with nothing installed. The order comes from the map, which is sorted by id.
Result<std::optional<std::vector<Definition>>> list_installed_definitions(const ProviderStore& store) {
  auto state = load_provider_store_state(store);
  if (!state) return fail(std::move(state.error()));
  if (!state->registry) return std::optional<std::vector<Definition>>();
  std::vector<Definition> list;
  list.reserve(state->installed.size());
  for (auto& [id, installed] : state->installed) list.push_back(std::move(installed.definition));
  return std::optional<std::vector<Definition>>(std::move(list));
}

Result<std::shared_ptr<ui_modules::InterfaceModule>> provider_interface_module(const ProviderStore& store,
                                                                               std::string_view provider_id) {
  if (!is_vexo_id(provider_id)) return fail(choose_registered_vexo());
  // Held while the module is opened, so two threads asking for the same new id cannot open it
  // twice. The cost is that a slow opening also holds up requests for other ids.
  std::lock_guard lock(store.modules_mu_);
  if (const auto cached = store.modules_.find(provider_id); cached != store.modules_.end()) return cached->second;
  auto module = ui_modules::open_provider_interface_module(
      store.data_dir(), provider_id, {.extra_ca_file = store.options().extra_ca_file});
  // Returns before the emplace, so a failed opening leaves no entry and the next call tries again.
  if (!module) return fail(std::move(module.error()));
  // The map takes its own share of the pointer here, before the local one is moved out to the
  // caller.
  store.modules_.emplace(std::string(provider_id), *module);
  return std::move(*module);
}

Result<std::string> read_provider_interface_page(const ProviderStore& store, std::string_view provider_id,
                                                 std::string_view digest) {
  // Checked on each call, because a module cached earlier stays in the map and would otherwise
  // still serve pages for a Vexo no longer installed.
  if (auto definition = find_installed_definition(store, provider_id); !definition) {
    return fail(std::move(definition.error()));
  }
  auto module = provider_interface_module(store, provider_id);
  if (!module) return fail(std::move(module.error()));
  return ui_modules::read_installed_interface_page(**module, digest);
}

}  // namespace tesmora::workspace::provider_store
