// The files of one interface module's cache folder and the operations on
// them:
//
//   state.json            the module's InterfaceModuleState, at most 131,072
//                         bytes, replaced atomically by every changing action
//   <sha256>.html         one package per downloaded release: the page's
//                         UTF-8 HTML, exactly the manifest's `size` bytes
//   receipt-<id>.json     one InterfaceReceipt per state write (<id>: 64
//                         lowercase hex digits)
//   writer.lock           the module lock's file level (interface_module.hpp)
//
// Packages and receipts are never deleted. Nothing verified is cached in
// memory: every summary verifies its envelope again, and every page handed
// out is read whole and hashed first.
//
// A changing action runs: lock_interface_module, read_interface_state,
// change the state in memory, write_interface_state (state, then receipt),
// build the reply with interface_state_reply, release the lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_records.hpp"

namespace tesmora::workspace::ui_modules {

// Largest state.json that is read.
inline constexpr std::size_t kMaxStateBytes = 131'072;
// How many automatically rolled back digests are remembered.
inline constexpr std::size_t kMaxBlockedDigests = 20;
// Receipts a module's folder keeps: the newest, by modification time.
inline constexpr std::size_t kKeptInterfaceReceipts = 1'000;

// What the page and the receipts show of a release that verifies now.
struct VersionSummary {
  std::string version;
  std::string sha256;
  std::string notes;
  bool operator==(const VersionSummary&) const = default;
};

// One state write: when, why, and the active and staged releases after it.
struct InterfaceReceipt {
  std::string at;  // RFC 3339, UTC, milliseconds, "Z"
  std::string action;
  std::optional<VersionSummary> active;
  std::optional<VersionSummary> staged;
};

// The saved state. No state.json gives the default state (nothing is
// created). Errors: a link, a file that is not a regular file (a FIFO is not
// waited for), over 131,072 bytes or not a valid state: "The saved interface
// settings need review. The current files were kept."; any other fault while
// looking at or reading it: `io_error`, so a state that cannot be read is
// never taken for the default one.
[[nodiscard]] Result<InterfaceModuleState> read_interface_state(const InterfaceModule& module);

// Replaces state.json with `state` and then adds one receipt for `action`,
// keeping the newest kKeptInterfaceReceipts receipts of the folder. Call
// with the module lock held. A failed state write leaves the old file
// (its error); a failed receipt write is reported although state.json was
// replaced (`random_unavailable` or `io_error`).
[[nodiscard]] Result<void> write_interface_state(const InterfaceModuleLock& held, const InterfaceModule& module,
                                                 const InterfaceModuleState& state, std::string_view action);

// The summary of `envelope` when the state has a trust and the envelope
// verifies now against it and the module; nothing otherwise.
std::optional<VersionSummary> interface_version_summary(const InterfaceModule& module,
                                                        const std::optional<SignedEnvelope>& envelope,
                                                        const InterfaceModuleState& state);

// The state object every module action answers (members in ascending order).
nlohmann::json interface_state_reply(const InterfaceModule& module, const InterfaceModuleState& state);

struct InterfacePackage {
  InterfaceManifest manifest;
  std::string text;
};

// The verified manifest of `envelope` and its cached page. Errors: no trust:
// "Configure a trusted interface publisher first."; the verification's
// refusal; a package that is a link, not a regular file, of another size or
// digest, or not UTF-8: "The cached interface has changed. Use the previous
// interface."; a package that cannot be opened or read: `io_error`. The size
// is checked on the opened file before any byte is read.
[[nodiscard]] Result<InterfacePackage> read_interface_package(const InterfaceModule& module,
                                                              const InterfaceModuleState& state,
                                                              const SignedEnvelope& envelope);

// The page of the stored release (active, previous, staged, first match
// wins) whose verified sha256 equals `digest` exactly. Errors: not 64 hex
// digits: "Choose an installed interface version."; the state's errors; no
// slot matches: "This interface version is not installed."; the package's
// errors for the slot that matched. Takes no lock.
[[nodiscard]] Result<std::string> read_installed_interface_page(const InterfaceModule& module,
                                                                std::string_view digest);

// In memory only: with `block`, the active release's digest (when it
// verifies) joins `blocked` (the 20 newest are kept); then active :=
// previous, and previous, staged and unconfirmed_at are cleared.
void restore_previous_interface(const InterfaceModule& module, InterfaceModuleState& state, bool block);

}  // namespace tesmora::workspace::ui_modules

namespace tesmora::json {

template <>
struct RecordOf<workspace::ui_modules::VersionSummary> {
  using R = workspace::ui_modules::VersionSummary;
  static constexpr auto schema = json::schema<R>({.description = "struct VersionSummary", .array_form = false},
                                                 required("version", &R::version),
                                                 required("sha256", &R::sha256), required("notes", &R::notes));
};

template <>
struct RecordOf<workspace::ui_modules::InterfaceReceipt> {
  using R = workspace::ui_modules::InterfaceReceipt;
  static constexpr auto schema = json::schema<R>({.description = "struct Receipt", .array_form = false},
                                                 required("at", &R::at), required("action", &R::action),
                                                 required("active", &R::active), required("staged", &R::staged));
};

}  // namespace tesmora::json
