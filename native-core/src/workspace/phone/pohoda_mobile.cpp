// The phone connection of the POHODA room ("pohoda/mobile/..."): the saved
// relay login, relay pairing invitations for phones, the answers to the
// phones' pairing requests, each phone's access to the room and the room's
// phone update policy. The handler keeps no state of its own; it combines
// the relay (channels, loop, status), the device interface's pairing state
// and device list, and the room's rows.
//
// Every action first finds the room (find_pohoda_room), before its path is
// matched, so without the room even an unknown path answers room_required.
//
// The relay login is the credential-store entry "phone-relay-v1", holding
// the compact JSON {"url","owner_token"}. The owner token (the relay's
// connection setup key) never reaches a file or an answer, and every buffer
// here that holds it is wiped before it is freed.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/secret.hpp"
#include "json/members.hpp"
#include "platform/connection_secrets.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/phone_room_access.hpp"
#include "workspace/phone/device_requests.hpp"
#include "workspace/phone/phone_errors.hpp"
#include "workspace/relay/relay.hpp"
#include "workspace/relay/relay_channel.hpp"
#include "workspace/rooms/room.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

// The relay address shown while no login is saved: this build's relay
// service.
constexpr std::string_view kDefaultRelayUrl = "https://relay.tesmora.cz";
constexpr std::string_view kRelayLoginEntry = "phone-relay-v1";
constexpr std::string_view kPathPrefix = "pohoda/mobile/";

// The saved login; the owner token only ever in wiping storage.
struct SavedRelayLogin {
  std::string url;
  SecretString owner_token;
};

// The login of "phone-relay-v1": none when nothing is saved. Errors: the
// credential store's error, credential_store unreadable_phone_login() when the
// entry is not a readable login.
Result<std::optional<SavedRelayLogin>> load_relay_login(const Workspace& workspace) {
  auto stored = workspace.secrets()->get_connection_secret(kRelayLoginEntry);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<SavedRelayLogin>();
  auto login = read_relay_login((*stored)->view());
  if (!login) return fail(unreadable_phone_login());
  SavedRelayLogin saved{std::move(login->url), SecretString(login->owner_token)};
  wipe_string(login->owner_token);
  return std::optional<SavedRelayLogin>(std::move(saved));
}

// The `policy` member: "all" when it is missing or not text, otherwise one of
// "all", "errors", "off".
Result<std::string> check_phone_policy(const nlohmann::json& data) {
  const nlohmann::json* found = find_json_member(data, "policy");
  if (found == nullptr || !found->is_string()) return std::string("all");
  const auto& policy = found->get_ref<const std::string&>();
  if (policy != "all" && policy != "errors" && policy != "off") return fail(invalid_phone_policy());
  return policy;
}

// True when `entry` (a device or pending entry of device_server_status) has
// text `key` equal to `value`.
bool has_text(const nlohmann::json& entry, const char* key, std::string_view value) {
  const auto found = entry.find(key);
  return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

// A device entry that the room's dialog lists: a phone whose `revoked` is
// the JSON value false.
bool is_listed_phone(const nlohmann::json& device) {
  const auto revoked = device.find("revoked");
  return has_text(device, "kind", "phone") && revoked != device.end() && revoked->is_boolean() &&
         !revoked->get<bool>();
}

// True when the entry's `spaces` array holds the room's space.
bool has_sync_space(const nlohmann::json& device) {
  const auto spaces = device.find("spaces");
  if (spaces == device.end() || !spaces->is_array()) return false;
  for (const auto& space : *spaces) {
    if (space.is_string() && space.get_ref<const std::string&>() == rooms::kSyncSpaceId) return true;
  }
  return false;
}

// A listed phone with id `id` that already has the room's space.
bool is_room_phone(const nlohmann::json& status, std::string_view id) {
  for (const auto& device : status.at("devices")) {
    if (has_text(device, "id", id) && is_listed_phone(device) && has_sync_space(device)) return true;
  }
  return false;
}

bool is_pending_phone_request(const nlohmann::json& status, std::string_view id) {
  for (const auto& request : status.at("pending")) {
    if (has_text(request, "id", id) && has_text(request, "kind", "phone")) return true;
  }
  return false;
}

Result<nlohmann::json> phone_state(const std::shared_ptr<Workspace>& workspace, std::string_view room_id) {
  if (auto started = ensure_relay_running(workspace); !started) return fail(started.error());
  auto relay = relay_status(*workspace);
  if (!relay) return fail(relay.error());
  auto status = device_server_status(*workspace);
  if (!status) return fail(status.error());

  nlohmann::json devices = nlohmann::json::array();
  for (const auto& device : status->at("devices")) {
    if (!is_listed_phone(device)) continue;
    devices.push_back({{"id", member_or_null(device, "id")},
                       {"in_room", has_sync_space(device)},
                       {"last_seen", member_or_null(device, "last_seen")},
                       {"name", member_or_null(device, "name")}});
  }
  nlohmann::json pending = nlohmann::json::array();
  for (const auto& request : status->at("pending")) {
    if (has_text(request, "kind", "phone")) pending.push_back(request);
  }
  auto settings = read_room_settings(*workspace, room_id);
  if (!settings) return fail(settings.error());

  bool configured = false;
  std::string relay_url(kDefaultRelayUrl);
  std::string warning;
  if (auto login = load_relay_login(*workspace); !login) {
    warning = std::move(login.error().message);
  } else if (*login) {
    configured = true;
    relay_url = std::move((*login)->url);
  }
  return nlohmann::json{{"connected", relay->at("connected")},
                        {"credential_warning", std::move(warning)},
                        {"devices", std::move(devices)},
                        {"pending", std::move(pending)},
                        {"policy", std::move(settings->at("phone_updates"))},
                        {"relay_configured", configured},
                        {"relay_message", relay->at("message")},
                        {"relay_url", std::move(relay_url)},
                        {"running", relay->at("running")}};
}

Result<nlohmann::json> configure_login(const Workspace& workspace, const nlohmann::json& data) {
  auto url = relay_address_text(json_str(data, "url"));
  if (!url) {
    if (url.error() == RelayAddressFault::not_a_url)
      return fail(phone_relay_not_https());
    return fail(phone_relay_not_plain_https());
  }
  const std::string_view owner_token = json_str(data, "owner_token");
  if (!is_relay_owner_token(owner_token)) {
    return fail(phone_setup_key_invalid());
  }
  RelayLogin login{std::move(*url), std::string(owner_token)};
  const auto text = write_relay_login(login);
  wipe_string(login.owner_token);
  if (!text) return fail(invalid_data());
  if (auto saved = workspace.secrets()->set_connection_secret(kRelayLoginEntry, text->view()); !saved) {
    return fail(saved.error());
  }
  return nlohmann::json{{"saved", true}};
}

Result<nlohmann::json> invite_phone(const std::shared_ptr<Workspace>& workspace) {
  auto login = load_relay_login(*workspace);
  if (!login) return fail(login.error());
  if (!*login) return fail(phone_setup_required());
  // The token is written straight into the one string the data holds (an
  // initializer list would copy it through temporaries), then wiped.
  nlohmann::json data = nlohmann::json::object();
  data["url"] = (*login)->url;
  auto& token = data["owner_token"] = nlohmann::json::string_t();
  token.get_ref<std::string&>().assign((*login)->owner_token.view());
  auto answer = configure_relay_channel(workspace, data);
  wipe_string(token.get_ref<std::string&>());
  return answer;
}

Result<nlohmann::json> approve_phone(Workspace& workspace, std::string_view room_id, const nlohmann::json& data) {
  auto policy = check_phone_policy(data);
  if (!policy) return fail(policy.error());
  const std::string_view request_id = json_str(data, "request_id");
  auto status = device_server_status(workspace);
  if (!status) return fail(status.error());
  // An approved request becomes the device of the same id: approving again
  // only saves the policy.
  if (!is_room_phone(*status, request_id)) {
    if (!is_pending_phone_request(*status, request_id)) return fail(not_pending_phone());
    auto approved = approve_pairing_request(workspace, request_id, nlohmann::json::array({rooms::kSyncSpaceId}));
    if (!approved) return fail(approved.error());
  }
  // A failure here leaves the phone approved with the earlier policy.
  if (auto saved = set_phone_updates(workspace, *policy, room_id); !saved) return fail(saved.error());
  return nlohmann::json{{"approved", true}};
}

Result<nlohmann::json> change_room_access(Workspace& workspace, std::string_view room_id, const nlohmann::json& data,
                                          PhoneRoomAccess access) {
  // Checked for remove too, where the policy is not used.
  auto policy = check_phone_policy(data);
  if (!policy) return fail(policy.error());
  if (auto changed = set_phone_room_access(workspace.store(), room_id, json_str(data, "device_id"), access, *policy);
      !changed) {
    return fail(changed.error());
  }
  return nlohmann::json{{"saved", true}};
}

}  // namespace

Result<nlohmann::json> handle_pohoda_mobile_request(const std::shared_ptr<Workspace>& workspace,
                                                    const NormalisedRequest& request) {
  auto room_id = find_pohoda_room(workspace->store());
  if (!room_id) return fail(room_id.error());
  const std::string_view path = request.path;
  const std::string_view action =
      path.starts_with(kPathPrefix) ? path.substr(kPathPrefix.size()) : std::string_view();
  const nlohmann::json& data = request.data;
  if (action == "state") return phone_state(workspace, *room_id);
  if (action == "configure") return configure_login(*workspace, data);
  if (action == "invite") return invite_phone(workspace);
  if (action == "approve") return approve_phone(*workspace, *room_id, data);
  if (action == "reject") {
    reject_pairing_request(*workspace, json_str(data, "request_id"));
    return nlohmann::json{{"rejected", true}};
  }
  if (action == "allow") return change_room_access(*workspace, *room_id, data, PhoneRoomAccess::allow);
  if (action == "remove") return change_room_access(*workspace, *room_id, data, PhoneRoomAccess::remove);
  return fail(invalid_phone_action());
}

}  // namespace tesmora::workspace
