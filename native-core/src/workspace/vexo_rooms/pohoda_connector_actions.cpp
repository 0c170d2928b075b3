/*
 * Serves the POHODA connector's card in a Vexo room. A state read joins the connector's status
 * with its answer for this room. An act request has its action name checked, gains the room's
 * company and year for save and claim, and is forwarded to the active verified release. That
 * context comes from pohoda_room_context, which reads the binding through the functions handed in
 * and refuses a room whose binding is incomplete.
 */
#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "tavrimeno/service_connection.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_session.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_status.hpp"
#include "workspace/vexo_rooms/vexo_room_errors.hpp"
#include "workspace/vexo_rooms/vexo_room_requests.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::string_view kPrefix = "tavrimeno/pohoda/connector/";

// The action name itself becomes the operation sent to the connector, so an entry here opens that
// operation to rooms.
constexpr std::array<std::string_view, 13> kRoomActions = {
    "save",     "claim",         "verify",        "start",            "run",
    "pause",    "resolve",       "receipts",      "database-save",    "database-use",
    "database-preview", "schema-databases", "schema-inspect"};

// "state" of the room `room_id`.
Result<nlohmann::json> connector_room_state(Workspace& main, const std::shared_ptr<Connector>& connector,
                                            std::string_view room_id) {
  auto report = connector_status(connector);
  if (!report) return fail(report.error());
  nlohmann::json room = nullptr;
  const auto* running = find_json_member(*report, "running");
  const auto* version = find_json_member(*report, "version");
  if (running && *running == true && version && version->is_string()) {
    // A failed call does not fail the card: room stays null and the status is still answered, with
    // connector as null.
    if (auto answer = call_connector_api(connector, version->get_ref<const std::string&>(),
                                         "state?room=" + std::string(room_id), std::nullopt)) {
      room = std::move(*answer);
    }
  }
  if (room.is_object()) {
    std::optional<std::string> claimed;
    if (const auto* detail = find_json_member(room, "error_detail")) {
      if (const auto* other = find_json_member(*detail, "room"); other && other->is_string()) {
        claimed = other->get<std::string>();
      }
    }
    // claimed is a copy because this erase destroys the value that detail and other point into.
    // The raw detail goes even when it named no room.
    room.erase("error_detail");
    if (claimed) {
      if (auto found = find_vexo_room(main, *claimed)) {
        const auto* name = find_json_member(*found, "name");
        const std::string shown = name && name->is_string() ? name->get<std::string>() : "another room";
        room["other_room"] = {{"id", (*found)["id"]}, {"name", shown}};
        room["error"] = "This company and year already sync from the room \"" + shown +
                        "\". Open that room to change it.";
      }
    }
  }
  (*report)["connector"] = std::move(room);
  return report;
}

}  // namespace

Result<nlohmann::json> pohoda_room_context(const std::shared_ptr<Workspace>& main,
                                           const std::shared_ptr<Workspace>& room, const PohodaRoomBinding& room_binding) {
  auto binding = room_binding.read_state(room);
  if (!binding) return fail(binding.error());
  const nlohmann::json empty;
  const auto* config = find_json_member(*binding, "config");
  const std::string company_id(json_str(config ? *config : empty, "company_id"));
  const auto* year = config ? find_json_member(*config, "accounting_year") : nullptr;
  if (!year || !year->is_number_integer()) return fail(pohoda_card_unbound());
  // JSON integers are held signed or unsigned, so the range is tested in the type the value has.
  // 2000 and 2200 pass, 1999 and -1 do not, and 2024.0 was already refused above as not an
  // integer.
  const bool year_ok = year->is_number_unsigned() ? year->get<std::uint64_t>() >= 2000 && year->get<std::uint64_t>() <= 2200
                                                  : year->get<std::int64_t>() >= 2000 && year->get<std::int64_t>() <= 2200;
  if (!year_ok) return fail(pohoda_card_unbound());
  // account_matches has to be the JSON value true; a missing member, false or the text "true"
  // counts as unbound.
  const auto* matches = find_json_member(*binding, "account_matches");
  if (company_id.empty() || !matches || *matches != true) return fail(pohoda_card_unbound());

  auto company = room_binding.read_company(room, company_id);
  if (!company) return fail(company.error());
  const auto* ico = find_json_member(*company, "ico");
  if (!ico || !ico->is_string()) return fail(pohoda_card_no_ico());
  const auto& digits = ico->get_ref<const std::string&>();
  // ico stays text of 1 to 15 ASCII digits, so leading zeros survive: "00123456" passes unchanged,
  // while "SK123" is refused here and the number 123456 already above.
  if (digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(pohoda_card_no_ico());
  }
  const auto* report = find_json_member(*binding, "report");
  const auto* environment = report ? find_json_member(*report, "environment") : nullptr;
  // Only the exact text "sandbox" selects the sandbox address; a missing report or any other
  // environment means production.
  const bool sandbox = environment && *environment == "sandbox";
  const auto& settings = main->service_settings();
  const auto* name = find_json_member(*company, "name");
  return nlohmann::json{{"company_name", name && name->is_string() ? *name : nlohmann::json("Company")},
                        {"company_ico", digits},
                        {"accounting_year", year->get<std::uint64_t>()},
                        {"cloud_url", sandbox ? settings.sandbox_base : settings.production_base},
                        {"tenant_id", kPohodaTenantId}};
}

Result<nlohmann::json> handle_pohoda_connector_action(const std::shared_ptr<Workspace>& main,
                                                      const std::shared_ptr<Workspace>& room, std::string_view room_id,
                                                      std::string_view path, const RequestData& data,
                                                      const PohodaRoomBinding& binding) {
  auto connector = main->connector("pohoda");
  if (!connector) return fail(connector.error());
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix)) return fail(pohoda_card_capability());
  const auto operation = path.substr(kPrefix.size());
  // A state read takes no data; sent with data it falls through to the next line and is refused as
  // not being act.
  if (operation == "state" && !data) return connector_room_state(*main, *connector, room_id);
  if (operation != "act" || !data) return fail(pohoda_card_capability());

  const auto action = json_str(*data, "action");
  if (std::find(kRoomActions.begin(), kRoomActions.end(), action) == kRoomActions.end()) {
    return fail(pohoda_card_capability());
  }
  const auto* given = find_json_member(*data, "data");
  nlohmann::json action_data = given && given->is_object() ? *given : nlohmann::json::object();
  if (action == "save" || action == "claim") {
    auto context = pohoda_room_context(main, room, binding);
    if (!context) return fail(context.error());
    if (action == "save") {
      // The room's values overwrite the caller's: with accounting_year 2023 in the data and 2024
      // in the binding, 2024 is sent.
      for (const auto& [name, value] : context->items()) action_data[name] = value;
    } else {
      const auto* id = find_json_member(action_data, "id");
      // A claim passes on the id alone, null when absent; whatever else the caller sent is
      // dropped.
      action_data = nlohmann::json{{"id", id ? *id : nlohmann::json(nullptr)}};
    }
    // This erase must follow the copy above: save keeps company_name among its own members, while
    // the nested context goes without it. Written last, context also replaces one the caller sent
    // with save.
    context->erase("company_name");
    action_data["context"] = std::move(*context);
  }
  auto state = load_connector_state(**connector);
  if (!state) return fail(state.error());
  // The version to call is taken from the release verified_release returns; when it returns none,
  // the answer is the same as for no installation.
  const auto active = state->installed ? verified_release(**connector, state->active) : std::nullopt;
  if (!active) return fail(pohoda_connector_not_installed());
  return call_connector_api(*connector, active->version, action,
                            nlohmann::json{{"room", std::string(room_id)}, {"data", std::move(action_data)}});
}

}  // namespace tesmora::workspace
