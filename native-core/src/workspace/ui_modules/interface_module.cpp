/*
 * Opens the on-disk cache of one interface module and hands out the lock that guards its files.
 * Opening refuses a linked folder, creates a missing one, clears leftovers, then builds the HTTP
 * client and wraps it all in a shared InterfaceModule; a provider module takes the same path once
 * its id is checked. Code that changes the saved state takes lock_interface_module first and keeps
 * the result alive until it is done.
 */
#include "workspace/ui_modules/interface_module.hpp"

#include <chrono>
#include <system_error>

#include "core/time_text.hpp"
#include "http/http_client.hpp"
#include "platform/no_follow.hpp"
#include "platform/receipt_files.hpp"
#include "workspace/ui_modules/interface_errors.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

// The id becomes a folder name, so the rule keeps separators and dots out of the path: "a1" and
// "my-feed" pass, while "a" (too short), "1a" (starts with a digit) and "a/b" do not.
bool is_provider_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 64) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

// An empty `clock` falls back to unix_now, so a caller passes one only to control the time.
InterfaceModule::InterfaceModule(std::string id, std::filesystem::path folder, std::uint32_t host_bridge,
                                 std::unique_ptr<http::HttpClient> client, platform::LockRetry lock_retry,
                                 UnixClock clock)
    : id_(std::move(id)),
      folder_(std::move(folder)),
      host_bridge_(host_bridge),
      client_(std::move(client)),
      lock_retry_(lock_retry),
      clock_(clock ? std::move(clock) : UnixClock([] { return unix_now(); })) {}

// Defaulted here, where HttpClient is a complete type, because the unique_ptr that owns the client
// needs that to delete it.
InterfaceModule::~InterfaceModule() = default;

Result<std::shared_ptr<InterfaceModule>> open_interface_module(const std::filesystem::path& folder,
                                                               std::string_view id, std::uint32_t host_bridge,
                                                               const InterfaceModuleOptions& options) {
  // Tested before create_directories, which accepts a link to an existing directory and would let
  // the cache live wherever it points.
  if (platform::entry_type_no_follow(folder) == platform::EntryType::symlink) {
    return fail(interface_error(messages::kCacheNotPrivate));
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists leaves `ec` clear, so opening the same module again passes.
  if (ec) return fail(io_error());
  // What a save interrupted by a crash left (its "*.tmp" temporaries):
  // removed only while no writer can be in the middle of one, so a lock
  // held elsewhere leaves them for the next open. Every save holds
  // writer.lock: without one there was none, and none is made here.
  const auto lock_file = folder / "writer.lock";
  if (platform::entry_type_no_follow(lock_file) == platform::EntryType::regular) {
    if (auto held = platform::lock_file_no_follow(lock_file, {.attempts = 1, .pause = {}})) {
      remove_leftover_temporaries(folder);
    }
  }
  // Plain http stays possible because the address rules admit it for a
  // loopback publisher only; every other address must be https.
  auto client = http::HttpClient::create({
      .https_only = false,
      .connect_timeout = options.request_timeout,
      .total_timeout = options.request_timeout,
      .user_agent = {},
      .cookies = false,
      .extra_ca_file = options.extra_ca_file,
  });
  if (!client) return fail(interface_error(messages::kClientFailed));
  return std::make_shared<InterfaceModule>(std::string(id), folder, host_bridge, std::move(*client),
                                           options.lock_retry, options.clock);
}

Result<std::shared_ptr<InterfaceModule>> open_provider_interface_module(const std::filesystem::path& workspace_folder,
                                                                        std::string_view provider_id,
                                                                        const InterfaceModuleOptions& options) {
  if (!is_provider_id(provider_id)) return fail(interface_error(messages::kProviderInvalid));
  return open_interface_module(workspace_folder / kProviderModulesFolder / provider_id, provider_id,
                               kProviderHostBridge, options);
}

// Takes two locks in a fixed order: the in-process one, where threads sharing this module wait for
// each other, then writer.lock, which keeps out other processes and gives up as lock_retry says.
// If the file lock fails, the first lock is released on return; on success both move into the
// returned object.
Result<InterfaceModuleLock> lock_interface_module(const InterfaceModule& module) {
  std::unique_lock in_process(module.in_process_lock());
  auto file = platform::lock_file_no_follow(module.folder() / "writer.lock", module.lock_retry());
  if (!file) {
    switch (file.error()) {
      case platform::NoFollowLockFailure::link:
        return fail(interface_error(messages::kLockNeedsReview));
      case platform::NoFollowLockFailure::held:
        return fail(interface_error(messages::kLockBusy));
      case platform::NoFollowLockFailure::open_failed:
      case platform::NoFollowLockFailure::lock_failed:
        break;
    }
    return fail(io_error());
  }
  return InterfaceModuleLock(std::move(in_process), std::move(*file));
}

}  // namespace tesmora::workspace::ui_modules
