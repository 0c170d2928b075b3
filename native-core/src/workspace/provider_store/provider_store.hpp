// The Vexo library of one workspace: the folder provider-store in the data
// folder with
//
//   state-2.json        the ProviderStoreState, compact JSON, read only up
//                       to 524,288 bytes, replaced atomically by every save
//   receipt-<id>.json   one ProviderReceipt per save (<id>: 64 lowercase hex
//                       digits), a catalogue refresh included; never read
//                       back; only the newest kKeptStoreReceipts are kept
//   writer.lock         the file level of the writer lock; never deleted
//
// Writers (the store actions and the bootstrap) take the writer lock, which
// is first the store's in-process FairMutex and then an flock on writer.lock,
// and hold it from loading the state until after saving it. Reads take no
// lock: the state file is only ever replaced whole. The handle keeps no copy
// of the state; every lookup reads the file again.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fair_mutex.hpp"
#include "json/record_collections.hpp"
#include "platform/file_lock.hpp"
#include "workspace/provider_store/provider_records.hpp"

namespace tesmora::workspace::ui_modules {
class InterfaceModule;
}

namespace tesmora::workspace::provider_store {

inline constexpr std::string_view kStoreFolder = "provider-store";
inline constexpr std::string_view kStateFile = "state-2.json";
inline constexpr std::string_view kWriterLockFile = "writer.lock";
inline constexpr std::size_t kMaxStoreStateBytes = 524'288;
// Receipts kept in the store folder; older ones are removed after a save.
inline constexpr std::size_t kKeptStoreReceipts = 1'000;

// Receipt actions.
inline constexpr std::string_view kReceiptInstalled = "installed";
inline constexpr std::string_view kReceiptUninstalled = "uninstalled_data_retained";
inline constexpr std::string_view kReceiptUpdatePreference = "update_preference";
inline constexpr std::string_view kReceiptCatalogueRefreshed = "catalogue_refreshed";
inline constexpr std::string_view kReceiptCatalogueUnavailable = "catalogue_unavailable";
inline constexpr std::string_view kReceiptStorePolicyTaken = "store_policy_taken";
inline constexpr std::string_view kReceiptStoreInitialized = "store_initialized";

// No registry: the store was never initialised.
struct ProviderStoreState {
  std::optional<Registry> registry;
  std::optional<Catalog> catalog;
  std::map<std::string, Installed> installed;
  std::string last_error;

  // The text of state-2.json: any key may be missing (its default), no other
  // key, nothing but white space after the object.
  [[nodiscard]] static json::ReadResult<ProviderStoreState> deserialize(std::string_view text);
  // Compact, all four keys, absent records as null.
  std::string serialize() const;
  bool operator==(const ProviderStoreState&) const = default;
};

struct ProviderReceipt {
  std::string action;
  std::string at;
  std::string provider;  // empty for store-wide actions
};

// What a store is opened with besides its folder. The shipped program uses
// the defaults; tests trust a test CA and shorten the writer lock's wait and
// the catalogue feed's limit.
struct ProviderStoreOptions {
  std::optional<std::filesystem::path> extra_ca_file;  // for the provider modules and the catalogue feed
  platform::LockRetry lock_retry;                      // writer.lock: 900 x 50 ms
  std::chrono::milliseconds feed_timeout{15'000};      // the catalogue feed: connect and whole request
};

class ProviderStore {
 public:
  ProviderStore(std::filesystem::path data_dir, ProviderStoreOptions options)
      : data_dir_(std::move(data_dir)), options_(std::move(options)) {}
  ProviderStore(const ProviderStore&) = delete;
  ProviderStore& operator=(const ProviderStore&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const ProviderStoreOptions& options() const { return options_; }
  std::filesystem::path folder() const { return data_dir_ / kStoreFolder; }
  // The writer lock's first level; use lock_provider_store_writer().
  FairMutex& in_process_lock() const { return in_process_lock_; }

 private:
  friend Result<std::shared_ptr<ui_modules::InterfaceModule>> provider_interface_module(const ProviderStore&,
                                                                                         std::string_view);
  const std::filesystem::path data_dir_;
  const ProviderStoreOptions options_;
  mutable FairMutex in_process_lock_;
  mutable std::mutex modules_mu_;  // guards modules_
  mutable std::map<std::string, std::shared_ptr<ui_modules::InterfaceModule>, std::less<>> modules_;
};

// The held writer lock; dropping it closes writer.lock and then releases the
// in-process lock.
class ProviderStoreLock {
 public:
  ProviderStoreLock(std::unique_lock<FairMutex> in_process, platform::FileLock file)
      : in_process_(std::move(in_process)), file_(std::move(file)) {}
  ProviderStoreLock(ProviderStoreLock&&) noexcept = default;
  ProviderStoreLock& operator=(ProviderStoreLock&&) noexcept = delete;
  ~ProviderStoreLock() { file_.release(); }

 private:
  std::unique_lock<FairMutex> in_process_;  // declared first, released last
  platform::FileLock file_;
};

// Refuses a linked provider-store folder ("The Vexo library needs a private
// local folder.") and creates it with its parents (`io_error`). When
// writer.lock is a regular file that can be locked at once, the "*.tmp"
// files of saves a crash interrupted are removed (writer.lock is never
// created here).
[[nodiscard]] Result<std::shared_ptr<ProviderStore>> open_provider_store(const std::filesystem::path& data_dir,
                                                                        ProviderStoreOptions options = {});

// The saved state; no state-2.json is the empty state. Errors: a link, a
// file that is not a regular file or over 524,288 bytes: "The local Vexo
// library needs review. Your rooms were kept."; any other fault looking at
// or reading it: `io_error` (never the empty state); not a valid state:
// `invalid_data`. Never changes the file.
[[nodiscard]] Result<ProviderStoreState> load_provider_store_state(const std::filesystem::path& data_dir);
[[nodiscard]] Result<ProviderStoreState> load_provider_store_state(const ProviderStore& store);

// Replaces state-2.json with `state`, then writes one receipt and keeps the
// newest kKeptStoreReceipts. A failed state write leaves the old file; a
// failed receipt is reported although the new state is in force. Call with
// the writer lock held.
[[nodiscard]] Result<void> save_provider_store_state(const ProviderStore& store, const ProviderStoreState& state,
                                                     std::string_view action, std::string_view provider);

// Waits for the in-process lock, then for writer.lock (created when missing,
// never truncated). Errors: a link there: "The library lock needs review.";
// opening or locking fails otherwise: `io_error`; another holder throughout
// the retry bound: "Another window is finishing a Vexo installation.".
// Nothing stays held on failure. Blocks the calling thread.
[[nodiscard]] Result<ProviderStoreLock> lock_provider_store_writer(const ProviderStore& store);

// Whether `provider_id` is installed in the store of `data_dir`: true for
// any id while the store has no registry; false when the state cannot be
// loaded. Never fails.
bool provider_installed(const std::filesystem::path& data_dir, std::string_view provider_id);

// A copy of the installed Definition. Errors: the load's; not installed:
// `app_not_installed` "Install this Vexo from the store to open its saved
// rooms.".
[[nodiscard]] Result<Definition> find_installed_definition(const ProviderStore& store, std::string_view provider_id);

// No list while the store has no registry; otherwise the installed
// Definitions in ascending id order (possibly none).
[[nodiscard]] Result<std::optional<std::vector<Definition>>> list_installed_definitions(const ProviderStore& store);

// The provider's interface module, opened once per store and then shared.
// Error: an id outside the id rule: "Choose a registered Vexo."; the
// module's opening errors (nothing is cached then).
[[nodiscard]] Result<std::shared_ptr<ui_modules::InterfaceModule>> provider_interface_module(
    const ProviderStore& store, std::string_view provider_id);

// The verified page of the installed provider's interface version `digest`.
[[nodiscard]] Result<std::string> read_provider_interface_page(const ProviderStore& store,
                                                               std::string_view provider_id, std::string_view digest);

}  // namespace tesmora::workspace::provider_store

namespace tesmora::json {

template <>
struct RecordOf<workspace::provider_store::ProviderStoreState> {
  using R = workspace::provider_store::ProviderStoreState;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct ProviderStoreState", .unknown_members = UnknownMembers::refuse, .array_form = false},
      defaulted("registry", &R::registry), defaulted("catalog", &R::catalog), defaulted("installed", &R::installed),
      defaulted("last_error", &R::last_error));
};

template <>
struct RecordOf<workspace::provider_store::ProviderReceipt> {
  using R = workspace::provider_store::ProviderReceipt;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct ProviderReceipt", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("action", &R::action), required("at", &R::at), required("provider", &R::provider));
};

}  // namespace tesmora::json
