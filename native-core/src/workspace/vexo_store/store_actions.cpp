// The store page's requests ("provider-store/<action>").
//
//   action                              store writer lock   answer
//   bridge                              no                  the inner request's answer
//   state                               no                  the store-state view
//   definition                          no                  the installed Definition
//   boot, fail, check, confirm, rollback  no (module lock)  the module's reply
//   install, uninstall, preferences,
//   refresh, anything else              yes                 the store-state view
//
// Lock order: the store's in-process lock, then writer.lock, then (inside
// install) the provider's module lock. The writer lock is held from loading
// the state until after saving it and dropped on every path by
// ProviderStoreLock's destructor (file first). Only `refresh` saves after a
// failure: it records the failure as `last_error`.
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "json/value_equal.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/provider_store/catalog_verification.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/provider_store/provider_store_errors.hpp"
#include "workspace/store/inner_request.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_store/provider_store_requests.hpp"
#include "workspace/vexo_store/store_actions.hpp"
#include "workspace/vexo_store/vexo_store_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace provider_store {
namespace {

// The trailing slash belongs to the prefix: "provider-store/state" leaves the action "state", a
// bare "provider-store" is refused, and "provider-store/" leaves an empty action that ends as an
// unknown one in locked_action.
constexpr std::string_view kStorePrefix = "provider-store/";

// Only the JSON value true counts; the text "true" does not.
bool confirmed(const nlohmann::json& data) {
  return member_is_true(data, "confirmed");
}

// The type test comes first because get_ref throws on a value that is not a string. A null from
// member_or_null therefore simply counts as unequal.
bool text_equals(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// An absent member and an explicit null read the same here.
bool has_non_null(const nlohmann::json& reply, const char* name) { return !member_or_null(reply, name).is_null(); }

// The store's own record changes only at the end, after the provider's module has taken the
// publisher and its check has turned up a package. An error before the save therefore leaves the
// saved store state as it was.
Result<nlohmann::json> install(const ProviderStore& store, ProviderStoreState& state, const std::string& provider,
                               const nlohmann::json& data) {
  if (!confirmed(data)) return fail(review_before_install());
  // A repeated install succeeds without comparing the definition or running the install steps
  // again, and an auto_update the user has switched off stays off.
  if (state.installed.contains(provider)) return provider_store_state_view(store);
  // This is a copy, so moving it into the installed record later leaves the catalogue entry
  // intact.
  auto listed = find_catalog_definition(state.catalog, provider);
  if (!listed) return fail(vexo_not_registered());
  // Kind-keeping equality: the strict records never take 5.0 for 5, so a
  // reviewed text with 5.0 is not what the catalogue lists.
  if (!tesmora::json::json_equal(definition_to_value(*listed), member_or_null(data, "definition"))) {
    // A request without a definition ends here too, since null does not equal the listed record.
    return fail(vexo_listing_changed());
  }

  const nlohmann::json publisher{{"feed_url", listed->feed_url}, {"public_key", listed->public_key}};
  if (auto bootstrapped = run_provider_module_action(store, provider, "bootstrap", publisher); !bootstrapped) {
    return fail(std::move(bootstrapped.error()));
  }
  // A successful bootstrap is not taken as proof of what the module now holds. Its state is read
  // back, and both the key and the feed must match the listing before anything is checked or
  // recorded; a missing or non-text value counts as a mismatch.
  auto module_state = run_provider_module_action(store, provider, "state", nullptr);
  if (!module_state) return fail(std::move(module_state.error()));
  if (!text_equals(member_or_null(*module_state, "public_key"), listed->public_key) ||
      !text_equals(member_or_null(*module_state, "feed_url"), listed->feed_url)) {
    return fail(publisher_identity_changed());
  }
  auto checked = run_provider_module_action(store, provider, "check", nullptr);
  if (!checked) return fail(std::move(checked.error()));
  // A check can succeed and still yield nothing to run, so either an active or a staged package is
  // required. With both null, a last_error of "timeout" becomes the error's text, while a null or
  // empty last_error gives the general no-package error.
  if (!has_non_null(*checked, "active") && !has_non_null(*checked, "staged")) {
    const nlohmann::json& last_error = member_or_null(*checked, "last_error");
    if (last_error.is_string() && !last_error.get_ref<const std::string&>().empty()) {
      return fail(provider_store_error(last_error.get_ref<const std::string&>()));
    }
    return fail(no_compatible_package());
  }

  // The early return for an installed provider means this adds a new entry and never replaces one.
  // It must follow the last use of listed, whose contents are moved out here.
  state.installed[provider] = Installed{.definition = std::move(*listed), .installed_at = now_rfc3339(),
                                        .auto_update = true};
  if (auto saved = save_provider_store_state(store, state, kReceiptInstalled, provider); !saved) {
    return fail(std::move(saved.error()));
  }
  // The view reloads the state from the store instead of using the one in memory, so it has to
  // come after the save to show the new entry.
  return provider_store_state_view(store);
}

// Only the store's record is removed here; the provider's module is not called. The device
// interfaces of its rooms are stopped by handle_provider_store_request once this has succeeded.
Result<nlohmann::json> uninstall(const ProviderStore& store, ProviderStoreState& state, const std::string& provider,
                                 const nlohmann::json& data) {
  if (!confirmed(data)) return fail(confirm_vexo_removal());
  // Erasing an id that is not installed removes nothing and is no error; the save still follows.
  state.installed.erase(provider);
  if (auto saved = save_provider_store_state(store, state, kReceiptUninstalled, provider); !saved) {
    return fail(std::move(saved.error()));
  }
  return provider_store_state_view(store);
}

Result<nlohmann::json> preferences(const ProviderStore& store, ProviderStoreState& state, const std::string& provider,
                                   const nlohmann::json& data) {
  const auto entry = state.installed.find(provider);
  if (entry == state.installed.end()) return fail(choose_installed_vexo());
  const nlohmann::json& auto_update = member_or_null(data, "auto_update");
  // Only a JSON boolean is taken. A missing member, 1 or "true" is refused before the entry is
  // touched, so a malformed request cannot switch updates on or off.
  if (!auto_update.is_boolean()) return fail(choose_auto_update());
  entry->second.auto_update = auto_update.get<bool>();
  if (auto saved = save_provider_store_state(store, state, kReceiptUpdatePreference, provider); !saved) {
    return fail(std::move(saved.error()));
  }
  return provider_store_state_view(store);
}

Result<nlohmann::json> refresh(const ProviderStore& store, ProviderStoreState& state) {
  // Starts as success and carries the first failure forward instead of returning it, so that both
  // results reach the one save below.
  Result<void> outcome;
  if (auto fresh = fetch_store_catalog(state, store.options()); !fresh) {
    outcome = fail(std::move(fresh.error()));
  } else if (auto accepted = accept_catalog_revision(state.catalog, *fresh); !accepted) {
    outcome = fail(std::move(accepted.error()));
  } else {
    // The fetched catalogue replaces the old one only after accept_catalog_revision has compared
    // the two. If the fetch or that comparison fails, the previous catalogue stays in use.
    state.catalog = std::move(*fresh);
  }
  // The message is copied before the error is moved out in the last return. A success clears what
  // an earlier failed refresh left behind.
  state.last_error = outcome ? std::string() : outcome.error().message;
  const auto action = outcome ? kReceiptCatalogueRefreshed : kReceiptCatalogueUnavailable;
  // A failed save takes precedence over a failed fetch. The provider is empty because the receipt
  // concerns the whole store.
  if (auto saved = save_provider_store_state(store, state, action, ""); !saved) return fail(std::move(saved.error()));
  if (!outcome) return fail(std::move(outcome.error()));
  return provider_store_state_view(store);
}

// The actions that change the state, with the writer lock held.
Result<nlohmann::json> locked_action(const ProviderStore& store, std::string_view action, const nlohmann::json& data) {
  // The guard lives until this function returns, so it covers the load, the action's save and the
  // view built for the answer. The view can run under it because it does not take the writer lock
  // itself.
  auto held = lock_provider_store_writer(store);
  if (!held) return fail(std::move(held.error()));
  auto state = load_provider_store_state(store);
  if (!state) return fail(std::move(state.error()));
  const std::string provider(json_str(data, "provider"));
  if (action == "uninstall") return uninstall(store, *state, provider, data);
  if (action == "refresh") return refresh(store, *state);
  if (action == "install") return install(store, *state, provider, data);
  if (action == "preferences") return preferences(store, *state, provider, data);
  // An unknown action gets here only after the lock and the load have succeeded, so an error from
  // either of those is reported first.
  return fail(choose_available_store_action());
}

// Stops the device interface of every open room workspace of `provider`.
void stop_room_device_servers(Workspace& workspace, std::string_view provider) {
  // The copied shared pointers keep the rooms alive after the lock is released, even if the map
  // drops them meanwhile.
  std::vector<std::shared_ptr<Workspace>> rooms;
  {
    std::unique_lock lock(workspace.vexo_room_lock());
    for (const auto& [id, room] : workspace.vexo_room_workspaces(lock)) {
      const auto scope = room->room_scope();
      if (scope && scope->vexo_id == provider) rooms.push_back(room);
    }
  }
  // Outside the room lock: stopping closes listeners and joins nothing, but
  // the lock guards only the map.
  for (const auto& room : rooms) stop_device_server(*room);
}

}  // namespace

Result<nlohmann::json> run_provider_module_action(const ProviderStore& store, std::string_view provider_id,
                                                  std::string_view action, const nlohmann::json& data) {
  // The same id selects the module and forms the path, so the two cannot disagree: "tavrimeno"
  // with "check" runs "modules/tavrimeno/check".
  auto module = provider_interface_module(store, provider_id);
  if (!module) return fail(std::move(module.error()));
  const std::string path = "modules/" + std::string(provider_id) + "/" + std::string(action);
  return run_interface_module_action(**module, path, data);
}

Result<nlohmann::json> provider_store_state_view(const ProviderStore& store) {
  auto state = load_provider_store_state(store);
  if (!state) return fail(std::move(state.error()));

  // These pointers, like the string views in seen, refer into state, which must stay unchanged
  // until the answer is built.
  std::vector<const Definition*> listed;
  std::set<std::string_view> seen;
  if (state->catalog) {
    for (const auto& definition : state->catalog->apps) {
      // A repeated id is refused when a catalogue is verified; listing it
      // once keeps the view's one-item-per-Vexo promise for any stored file.
      if (seen.insert(definition.id).second) listed.push_back(&definition);
    }
  }
  // Adds what the catalogue did not list. With a catalogue of b, a and installed a, c, the result
  // is b, a, c.
  for (const auto& [id, installed] : state->installed) {
    if (seen.insert(id).second) listed.push_back(&installed.definition);
  }

  nlohmann::json apps = nlohmann::json::array();
  for (const Definition* definition : listed) {
    const auto entry = state->installed.find(definition->id);
    if (entry == state->installed.end()) {
      apps.push_back(nlohmann::json{{"auto_update", false},
                                    {"definition", definition_to_value(*definition)},
                                    {"installed", false},
                                    {"update", nullptr}});
      continue;
    }
    // Only installed providers have their module asked, and a single failure fails the whole view.
    auto update = run_provider_module_action(store, entry->first, "state", nullptr);
    if (!update) return fail(std::move(update.error()));
    // The definition shown is the one recorded at installation, even when the catalogue now lists
    // a different one under the same id.
    apps.push_back(nlohmann::json{{"auto_update", entry->second.auto_update},
                                  {"definition", definition_to_value(entry->second.definition)},
                                  {"installed", true},
                                  {"update", std::move(*update)}});
  }
  // Without a catalogue the revision is 0; "configured" depends on the registry alone.
  return nlohmann::json{{"apps", std::move(apps)},
                        {"configured", state->registry.has_value()},
                        {"last_error", state->last_error},
                        {"revision", state->catalog ? state->catalog->revision : 0}};
}

std::optional<Definition> find_catalog_definition(const std::optional<Catalog>& catalog, std::string_view id) {
  if (!catalog) return std::nullopt;
  for (const auto& definition : catalog->apps) {
    if (definition.id == id) return definition;
  }
  return std::nullopt;
}

}  // namespace provider_store

Result<nlohmann::json> handle_provider_store_request(const std::shared_ptr<Workspace>& workspace,
                                                     std::string_view path, const RequestData& data) {
  using namespace provider_store;
  if (!path.starts_with(kStorePrefix)) {
    return fail(choose_store_action());
  }
  const std::string_view action = path.substr(kStorePrefix.size());
  const ProviderStore& store = workspace->provider_store();
  const nlohmann::json payload = data_or_null(data);

  if (action == "bridge") {
    auto inner = handle_provider_bridge_request(*workspace, payload);
    if (!inner) return fail(std::move(inner.error()));
    // The check must precede the dispatch, which can lead back into this handler. What runs is the
    // rewritten path and data, not the page's payload. No store lock is held at this point, so an
    // inner request that needs the writer lock can take it.
    if (auto nested = check_bridge_forward(inner->path); !nested) return fail(std::move(nested.error()));
    return workspace_dispatch(workspace, inner->path, inner->data);
  }
  if (action == "state") return provider_store_state_view(store);
  if (action == "definition") {
    auto definition = find_installed_definition(store, json_str(payload, "provider"));
    if (!definition) return fail(std::move(definition.error()));
    return definition_to_value(*definition);
  }
  for (std::string_view module_action : {"boot", "fail", "check", "confirm", "rollback"}) {
    if (action != module_action) continue;
    const std::string provider(json_str(payload, "provider"));
    // The definition itself is not used; finding it proves the provider is installed before its
    // module is run.
    if (auto definition = find_installed_definition(store, provider); !definition) {
      return fail(std::move(definition.error()));
    }
    return run_provider_module_action(store, provider, action, payload);
  }

  auto answer = locked_action(store, action, payload);
  // By now locked_action has returned and released the writer lock, so stopping the interfaces
  // does not hold up other store changes. A refused or failed removal leaves them running.
  if (answer && action == "uninstall") stop_room_device_servers(*workspace, json_str(payload, "provider"));
  return answer;
}

}  // namespace tesmora::workspace
