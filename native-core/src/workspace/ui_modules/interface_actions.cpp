// The actions of one interface module and its activation state machine.
//
//   state         trust   active  unconfirmed_at
//   Unconfigured  none    none    0
//   Built-in      set     none    0
//   Pending       set     A       time of activation
//   Confirmed     set     A       0
//
// `check` stages a newer release S; `boot` activates S only outside a
// confirmation window (so `previous` always holds a release that was active
// outside one), rolls back a release left unconfirmed for 61 s or more, and
// re-verifies the active package; `confirm` ends the window; `fail` rolls
// back and blocks the release; `rollback` and `builtin` are the user's. Every
// op but `state` holds the module lock from before it reads the state until
// its reply is built, and every write adds one receipt.
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/interface_store.hpp"
#include "workspace/ui_modules/manifest_rules.hpp"
#include "workspace/ui_modules/release_download.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"

namespace tesmora::workspace::ui_modules {
namespace {

// Seconds an activated release has to confirm that it opened.
constexpr std::uint64_t kConfirmationWindowSeconds = 60;

// The active release's digest as a JSON value: null without an active
// release or when it no longer verifies.
nlohmann::json active_digest(const InterfaceModule& module, const InterfaceModuleState& state) {
  const auto summary = interface_version_summary(module, state.active, state);
  return summary ? nlohmann::json(summary->sha256) : nlohmann::json(nullptr);
}

// Writes and answers the state just written.
Result<nlohmann::json> save(const InterfaceModuleLock& held, const InterfaceModule& module,
                            const InterfaceModuleState& state, std::string_view action) {
  if (auto written = write_interface_state(held, module, state, action); !written) return fail(written.error());
  return interface_state_reply(module, state);
}

Result<nlohmann::json> configure(const InterfaceModuleLock& held, const InterfaceModule& module,
                                 InterfaceModuleState& state, const nlohmann::json& data) {
  auto feed = check_publisher_address(json_str(data, "feed_url"));
  if (!feed) return fail(std::move(feed.error()));
  const std::string key(trim_unicode_whitespace(json_str(data, "public_key")));
  const auto decoded = base64_decode(key);
  if (!decoded || decoded->size() != 32) return fail(interface_error(messages::kPublicKeyInvalid));
  const bool new_key = state.trust && state.trust->public_key != key;
  if (state.active && new_key) return fail(interface_error(messages::kKeyChangeWhileActive));
  if (new_key) {
    // Nothing is active: forget what the old publisher's releases left.
    state.previous.reset();
    state.highest.clear();
    state.blocked.clear();
  }
  state.trust = Trust{feed->href(), key};
  state.staged.reset();
  state.last_error.clear();
  return save(held, module, state, "publisher_configured");
}

Result<nlohmann::json> boot(const InterfaceModuleLock& held, const InterfaceModule& module,
                            InterfaceModuleState& state) {
  const std::uint64_t now = module.now();
  if (state.unconfirmed_at != 0) {
    // A clock that reads earlier than the activation counts as no time.
    const std::uint64_t elapsed = now > state.unconfirmed_at ? now - state.unconfirmed_at : 0;
    if (elapsed > kConfirmationWindowSeconds) {
      restore_previous_interface(module, state, true);
      state.last_error = messages::kUnconfirmedRestored;
    }
  }
  if (state.unconfirmed_at == 0 && state.staged) {
    auto staged = std::move(*state.staged);
    state.staged.reset();
    if (read_interface_package(module, state, staged)) {
      state.previous = std::move(state.active);
      state.active = std::move(staged);
      state.unconfirmed_at = now;
    } else {
      state.last_error = messages::kStagedChanged;
    }
  }
  if (state.active && !read_interface_package(module, state, *state.active)) {
    restore_previous_interface(module, state, true);
    state.last_error = messages::kActiveFailedVerification;
  }
  return save(held, module, state, "opened");
}

Result<nlohmann::json> run_locked_op(const InterfaceModuleLock& held, const InterfaceModule& module,
                                     std::string_view op, InterfaceModuleState& state, const nlohmann::json& data) {
  if (op == "configure") return configure(held, module, state, data);
  if (op == "bootstrap") {
    if (state.trust) return interface_state_reply(module, state);
    return configure(held, module, state, data);
  }
  if (op == "boot") return boot(held, module, state);
  if (op == "confirm") {
    if (member_or_null(data, "sha256") != active_digest(module, state)) return interface_state_reply(module, state);
    state.unconfirmed_at = 0;
    return save(held, module, state, "confirmed");
  }
  if (op == "fail") {
    if (member_or_null(data, "sha256") != active_digest(module, state)) return interface_state_reply(module, state);
    restore_previous_interface(module, state, true);
    state.last_error = messages::kCouldNotStart;
    return save(held, module, state, "automatic_rollback");
  }
  if (op == "rollback") {
    restore_previous_interface(module, state, false);
    return save(held, module, state, "rollback");
  }
  if (op == "builtin") {
    state.active.reset();
    state.previous.reset();
    state.staged.reset();
    state.unconfirmed_at = 0;
    return save(held, module, state, "builtin_restored");
  }
  if (op == "check") {
    state.last_checked = module.now();
    // The release check leaves the state as it was when it fails.
    auto checked = check_interface_release(module, state);
    state.last_error = checked ? std::string() : checked.error().message;
    return save(held, module, state, checked ? "checked" : "check_failed");
  }
  return fail(interface_error(messages::kUnknownAction));
}

}  // namespace
}  // namespace tesmora::workspace::ui_modules

namespace tesmora::workspace {

Result<nlohmann::json> run_interface_module_action(const ui_modules::InterfaceModule& module, std::string_view path,
                                                   const nlohmann::json& data) {
  using namespace ui_modules;
  const std::string prefix = "modules/" + module.id() + "/";
  if (!path.starts_with(prefix)) return fail(interface_error(messages::kOtherChannel));
  const std::string_view op = path.substr(prefix.size());
  if (op == "state") {
    auto state = read_interface_state(module);
    if (!state) return fail(std::move(state.error()));
    return interface_state_reply(module, *state);
  }
  auto held = lock_interface_module(module);
  if (!held) return fail(std::move(held.error()));
  auto state = read_interface_state(module);
  if (!state) return fail(std::move(state.error()));
  return run_locked_op(*held, module, op, *state, data);
}

}  // namespace tesmora::workspace
