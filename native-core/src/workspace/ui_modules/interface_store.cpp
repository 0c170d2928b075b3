/*
 * Loads and saves one module's state, and turns its signed envelopes into version summaries and
 * page text. Nothing read from the folder is taken at face value: each summary or page starts by
 * running verify_interface_manifest against the publisher in the state and the module's id and
 * bridge, and page bytes must then match the verified size and digest. Readers return values and
 * leave the folder alone. Changes are made to an InterfaceModuleState in memory and reach the disk
 * through write_interface_state, which needs the module lock.
 */
#include "workspace/ui_modules/interface_store.hpp"

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/no_follow.hpp"
#include "platform/random.hpp"
#include "platform/receipt_files.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/manifest_rules.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kBuiltinVersion = "1.0.0";

nlohmann::json summary_value(const std::optional<VersionSummary>& summary) {
  nlohmann::json value;
  json::ValueCodec<std::optional<VersionSummary>>::to_value(summary, value);
  return value;
}

Error state_needs_review() { return interface_error(messages::kStateNeedsReview); }
Error package_changed() { return interface_error(messages::kPackageChanged); }

}  // namespace

// Only a missing entry at this first look gives the default state. If state.json disappears
// between the look and the open, the open fails and the caller gets an error, so saved settings
// are not mistaken for a fresh module.
Result<InterfaceModuleState> read_interface_state(const InterfaceModule& module) {
  const auto path = module.folder() / kStateFile;
  const auto type = platform::entry_type_no_follow(path);
  if (!type) return fail(io_error());
  if (*type == platform::EntryType::missing) return InterfaceModuleState{};
  if (*type == platform::EntryType::symlink) return fail(state_needs_review());

  auto opened = platform::open_no_follow(path);
  if (!opened) {
    // The entry was no link a moment ago, but it can be replaced before the open, so the open
    // refuses links again and gives the same answer.
    if (opened.error() == platform::OpenFailure::link) return fail(state_needs_review());
    return fail(io_error());
  }
  // The size is bounded before reading, so an oversized file is refused without loading it.
  if (!opened->regular || opened->size > kMaxStateBytes) return fail(state_needs_review());
  // One byte over the bound tells a file that grew since the fstat apart.
  auto bytes = platform::read_opened(*opened, kMaxStateBytes + 1);
  if (!bytes) return fail(io_error());
  if (bytes->size() > kMaxStateBytes) return fail(state_needs_review());
  auto state = InterfaceModuleState::deserialize(*bytes);
  if (!state) return fail(state_needs_review());
  return std::move(*state);
}

// The unnamed lock argument is unused in the body; it makes the caller show a held lock, so two
// writers do not overwrite each other's state.
Result<void> write_interface_state(const InterfaceModuleLock&, const InterfaceModule& module,
                                   const InterfaceModuleState& state, std::string_view action) {
  if (auto written = replace_file_atomically(module.folder() / kStateFile, state.serialize()); !written) {
    return written;
  }
  // Built only after the state is in place, so no receipt describes a state that was never saved.
  // An envelope that does not verify now is recorded as absent.
  const InterfaceReceipt receipt{
      .at = now_rfc3339(),
      .action = std::string(action),
      .active = interface_version_summary(module, state.active, state),
      .staged = interface_version_summary(module, state.staged, state),
  };
  auto id = random_id();
  if (!id) return fail(std::move(id.error()));
  std::string bytes;
  json::write_value(bytes, receipt);
  auto written = replace_file_atomically(module.folder() / ("receipt-" + *id + ".json"), bytes);
  // Old receipts are pruned only once the new one is written; a failed write removes none.
  if (written) keep_newest_receipts(module.folder(), kKeptInterfaceReceipts);
  return written;
}

// The reason for a refusal is dropped here: no envelope, no trust and a failed verification all
// look the same to the caller. Use read_interface_package when the reason matters.
std::optional<VersionSummary> interface_version_summary(const InterfaceModule& module,
                                                        const std::optional<SignedEnvelope>& envelope,
                                                        const InterfaceModuleState& state) {
  if (!envelope || !state.trust) return std::nullopt;
  auto manifest = verify_interface_manifest(*envelope, *state.trust, module.id(), module.host_bridge());
  if (!manifest) return std::nullopt;
  return VersionSummary{std::move(manifest->version), std::move(manifest->sha256), std::move(manifest->notes)};
}

// The three summaries are verified afresh for each reply, so a stored envelope that fails now is
// shown like an empty slot while the state itself keeps it.
nlohmann::json interface_state_reply(const InterfaceModule& module, const InterfaceModuleState& state) {
  const auto& trust = state.trust;
  return nlohmann::json{
      {"module", module.id()},
      {"host_api", module.host_bridge()},
      {"builtin_version", kBuiltinVersion},
      {"configured", trust.has_value()},
      {"feed_url", trust ? nlohmann::json(trust->feed_url) : nlohmann::json(nullptr)},
      {"public_key", trust ? nlohmann::json(trust->public_key) : nlohmann::json(nullptr)},
      {"active", summary_value(interface_version_summary(module, state.active, state))},
      {"previous", summary_value(interface_version_summary(module, state.previous, state))},
      {"staged", summary_value(interface_version_summary(module, state.staged, state))},
      {"last_checked", state.last_checked},
      {"last_error", state.last_error},
      {"awaiting_confirmation", state.unconfirmed_at != 0},
  };
}

// Verification comes first because the file name, the expected size and the expected digest are
// all taken from the manifest.
Result<InterfacePackage> read_interface_package(const InterfaceModule& module, const InterfaceModuleState& state,
                                                const SignedEnvelope& envelope) {
  if (!state.trust) return fail(interface_error(messages::kNoTrust));
  auto manifest = verify_interface_manifest(envelope, *state.trust, module.id(), module.host_bridge());
  if (!manifest) return fail(std::move(manifest.error()));

  // The verification admitted only 64 hex digits, so the name stays inside
  // the cache folder.
  auto opened = platform::open_no_follow(module.folder() / (manifest->sha256 + ".html"));
  if (!opened) {
    if (opened.error() == platform::OpenFailure::link) return fail(package_changed());
    return fail(io_error());
  }
  if (!opened->regular || opened->size != manifest->size) return fail(package_changed());
  // Asking for one byte more than expected exposes growth: for a size of 500 up to 501 bytes are
  // requested, and getting 501 fails the length check below.
  auto text = platform::read_opened(*opened, static_cast<std::size_t>(manifest->size) + 1);
  if (!text) return fail(io_error());
  // A length other than `size` means the file changed since the fstat.
  if (text->size() != manifest->size || sha256_hex(*text) != manifest->sha256 || !is_valid_utf8(*text)) {
    return fail(package_changed());
  }
  return InterfacePackage{std::move(*manifest), std::move(*text)};
}

// The digest selects among the stored releases and never becomes a path itself; the file name
// comes from the matching slot's verified manifest.
Result<std::string> read_installed_interface_page(const InterfaceModule& module, std::string_view digest) {
  if (!is_hex_digest(digest)) return fail(interface_error(messages::kDigestInvalid));
  auto state = read_interface_state(module);
  if (!state) return fail(std::move(state.error()));
  for (const auto* slot : {&state->active, &state->previous, &state->staged}) {
    if (!*slot) continue;
    const auto summary = interface_version_summary(module, *slot, *state);
    // The comparison is case-sensitive, and a slot whose envelope no longer verifies is passed
    // over.
    if (!summary || summary->sha256 != digest) continue;
    auto package = read_interface_package(module, *state, **slot);
    // The first matching slot decides the result: if its package fails, later slots are not tried.
    if (!package) return fail(std::move(package.error()));
    return std::move(package->text);
  }
  return fail(interface_error(messages::kNotInstalled));
}

// The caller must save the state afterwards. With no previous release the active slot ends up
// empty, and since previous is cleared, a second call in a row has nothing to go back to.
void restore_previous_interface(const InterfaceModule& module, InterfaceModuleState& state, bool block) {
  if (block) {
    // This must run before active is overwritten below, since the digest comes from the release
    // being dropped.
    if (const auto summary = interface_version_summary(module, state.active, state)) {
      state.blocked.push_back(summary->sha256);
      if (state.blocked.size() > kMaxBlockedDigests) {
        // Digests are appended at the end, so the oldest are at the front: with 21 entries and a
        // limit of 20, the first one is erased.
        state.blocked.erase(state.blocked.begin(),
                            state.blocked.begin() + static_cast<std::ptrdiff_t>(state.blocked.size() - kMaxBlockedDigests));
      }
    }
  }
  state.active = std::move(state.previous);
  // Moving out of an optional leaves it engaged with a moved-from value, so the reset is needed to
  // make the slot empty.
  state.previous.reset();
  state.staged.reset();
  state.unconfirmed_at = 0;
}

}  // namespace tesmora::workspace::ui_modules
