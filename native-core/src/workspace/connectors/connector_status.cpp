/*
 * Gathers a connector's saved state, its listing and one live answer into a single JSON report. A
 * state that cannot be loaded ends the call with an error; a missing listing, an envelope that
 * does not verify or a silent instance only turns its members into null, false or an empty list.
 * The live question is asked before the report is put together, so a slow answer delays all of it.
 */
#include "workspace/connectors/connector_status.hpp"

#include <nlohmann/json.hpp>

#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_state.hpp"

namespace tesmora::workspace {
namespace {

nlohmann::json version_or_null(const std::optional<ConnectorManifest>& manifest) {
  return manifest ? nlohmann::json(manifest->version) : nlohmann::json(nullptr);
}

}  // namespace

bool ostrel_program_found(const Connector& connector, const ConnectorState& state) {
  const auto& older = connector.paths().older_program_dir;
  if (!connector.entry().retires_ostrel || state.installed || !older) return false;
  std::error_code ec;
  // The status call on the left sets ec before the right side reads it, so the order of the two
  // operands matters.
  return std::filesystem::is_directory(std::filesystem::status(*older, ec)) && !ec;
}

// "unstable" starts with the fifth counted failure: failures of 4 gives false, 5 gives true.
Result<nlohmann::json> connector_status(const std::shared_ptr<Connector>& connector) {
  auto loaded = load_connector_state(*connector);
  if (!loaded) return fail(loaded.error());
  const ConnectorState& state = *loaded;
  const auto listing = connector->listing();
  const bool supported = connector->launcher()->supported();
  const auto active = verified_release(*connector, state.active);

  bool running = false;
  bool busy = false;
  if (state.installed && active && supported) {
    // Any successful answer counts as running, even one that is not an object. An error is not
    // passed on; it just leaves both flags false.
    if (auto health = call_connector_api(connector, active->version, "health", std::nullopt)) {
      running = true;
      if (health->is_object()) {
        const auto found = health->find("busy");
        // Only the JSON true sets busy; a missing member, 1 or "true" leaves it false. The type
        // test must come before get<bool>, which throws on other types.
        busy = found != health->end() && found->is_boolean() && found->get<bool>();
      }
    }
  }

  // Created as arrays up front so that a connector without a listing reports [] and not null.
  auto used_by = nlohmann::json::array();
  auto permissions = nlohmann::json::array();
  if (listing) {
    for (const auto& entry : listing->used_by) used_by.push_back({{"app", entry.app}, {"layer", entry.layer}});
    for (const auto& permission : listing->permissions) permissions.push_back(permission);
  }
  // Stays null unless a notice is set, so the report has the member either way.
  nlohmann::json notice = nullptr;
  if (state.notice) {
    notice = {{"at", state.notice->at}, {"code", state.notice->code}, {"message", state.notice->message}};
  }
  // nlohmann::json keeps object keys sorted bytewise, so the report is
  // written in the byte order of its names.
  nlohmann::json report = {
      {"id", std::string(connector->id())},
      {"available", listing.has_value()},
      {"supported", supported},
      {"installed", state.installed},
      {"name", listing ? nlohmann::json(listing->name) : nlohmann::json(nullptr)},
      {"publisher", listing ? nlohmann::json(listing->publisher) : nlohmann::json(nullptr)},
      {"permissions", std::move(permissions)},
      {"used_by", std::move(used_by)},
      {"version", version_or_null(active)},
      {"previous", version_or_null(verified_release(*connector, state.previous))},
      {"staged", version_or_null(verified_release(*connector, state.staged))},
      {"running", running},
      {"busy", busy},
      {"updating", connector->updating()},
      {"auto_update", state.auto_update},
      {"last_checked", state.last_checked},
      {"last_error", state.last_error},
      {"last_error_code", state.last_error_code},
      {"notice", std::move(notice)},
      {"unstable", state.failures > 4},
      {"ostrel_found", ostrel_program_found(*connector, state)},
      {"review", needs_review(*connector, state)},
      {"saved_setup", has_saved_setup(*connector)},
  };
  return report;
}

}  // namespace tesmora::workspace
