// The contract of the framed POHODA module: the 42 request paths it may
// reach through "modules/pohoda/bridge", the argument rules of two of them,
// the size bound of its data, and the filter that cuts four replies down to
// what the POHODA interface may see.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "json/compact_writer.hpp"
#include "json/members.hpp"
#include "workspace/ui_modules/pohoda_module_errors.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::string_view kWindowRoute = "pohoda/window/open";
constexpr std::string_view kRoomOverviewRoute = "room/state?space=tavrimeno-sync";
constexpr std::string_view kSyncSpace = "tavrimeno-sync";
constexpr std::size_t kMaxDataBytes = 1'500'000;

// Every route but the window's, compared as whole texts.
constexpr std::array<std::string_view, 41> kRoutes = {
    // Service account and room.
    "tavrimeno/account", "tavrimeno/sign-in", "tavrimeno/mfa", "tavrimeno/resend-mfa", "tavrimeno/sign-out",
    "tavrimeno/setup", "tavrimeno/state", "tavrimeno/companies", "tavrimeno/company", "tavrimeno/bind",
    "tavrimeno/notifications", "tavrimeno/share-event", "tavrimeno/phone", "tavrimeno/connectors",
    "tavrimeno/conversations", "tavrimeno/conversation/pohoda", "tavrimeno/conversation/pohoda/send",
    // POHODA folders, watch and mServer.
    "tavrimeno/pohoda/choose-folder", "tavrimeno/pohoda/local/state", "tavrimeno/pohoda/local/configure",
    "tavrimeno/pohoda/local/add", "tavrimeno/pohoda/local/scan", "tavrimeno/pohoda/local/prepare",
    "tavrimeno/pohoda/watch/state", "tavrimeno/pohoda/watch/start", "tavrimeno/pohoda/watch/pause",
    "tavrimeno/pohoda/mserver/state", "tavrimeno/pohoda/mserver/check", "tavrimeno/pohoda/mserver/discover",
    // Saved service login.
    "tavrimeno/login/use", "tavrimeno/login/status", "tavrimeno/login/forget", "tavrimeno/login/cancel",
    // Room overview (read without data).
    kRoomOverviewRoute,
    // Phone access.
    "pohoda/mobile/state", "pohoda/mobile/allow", "pohoda/mobile/invite", "pohoda/mobile/reject",
    "pohoda/mobile/remove", "pohoda/mobile/approve", "pohoda/mobile/configure",
};

bool is_string_equal(const nlohmann::json& object, const char* member, std::string_view text) {
  const nlohmann::json* it = find_json_member(object, member);
  return it != nullptr && it->is_string() && it->get_ref<const std::string&>() == text;
}

// The items of the list `member` of `reply` that `keep` accepts, in order;
// a member that is missing becomes null, one that is not a list stays.
template <class Keep>
void filter_list(nlohmann::json& reply, const char* member, Keep keep) {
  const auto it = reply.find(member);
  if (it == reply.end()) {
    reply[member] = nullptr;
    return;
  }
  if (!it->is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (auto& item : *it)
    if (keep(item)) kept.push_back(std::move(item));
  *it = std::move(kept);
}

}  // namespace

Result<void> check_pohoda_module_route(std::string_view path, const RequestData& data) {
  if (path == kWindowRoute) {
    if (!data || data->is_null() || (data->is_object() && data->empty())) return {};
    return fail(pohoda_window_arguments());
  }
  if (std::find(kRoutes.begin(), kRoutes.end(), path) == kRoutes.end()) return fail(outside_pohoda_interface());
  if (!data) return {};
  if (tesmora::json::to_compact_json(*data).size() > kMaxDataBytes) return fail(outside_pohoda_interface());
  if (path == kRoomOverviewRoute) return fail(pohoda_overview_only());
  return {};
}

nlohmann::json filter_pohoda_module_reply(std::string_view path, nlohmann::json reply) {
  const bool filtered = path == "tavrimeno/state" || path == "tavrimeno/connectors" ||
                        path == "tavrimeno/conversations" || path == kRoomOverviewRoute;
  if (!filtered) return reply;
  // These routes answer objects; anything else is filtered as an empty
  // object, so nothing unfiltered reaches the module.
  if (!reply.is_object()) reply = nlohmann::json::object();

  if (path == "tavrimeno/state") {
    reply["sync"] = nlohmann::json{{"workflows", nlohmann::json::array()}, {"transfers", nlohmann::json::array()}};
    filter_list(reply, "events",
                [](const nlohmann::json& event) { return is_string_equal(event, "connector", "pohoda"); });
    return reply;
  }
  if (path == "tavrimeno/connectors") {
    const auto it = reply.find("pohoda");
    return nlohmann::json{{"pohoda", it == reply.end() ? nlohmann::json(nullptr) : std::move(*it)}};
  }
  if (path == "tavrimeno/conversations") {
    filter_list(reply, "connections", [](const nlohmann::json& item) { return is_string_equal(item, "id", "pohoda"); });
    return reply;
  }
  // The room overview: the sync space's rooms and devices only, no current room.
  nlohmann::json rooms = nullptr;
  if (const auto it = reply.find("rooms"); it != reply.end()) {
    rooms = std::move(*it);
    if (rooms.is_array()) {
      nlohmann::json kept = nlohmann::json::array();
      for (auto& room : rooms)
        if (is_string_equal(room, "space_id", kSyncSpace)) kept.push_back(std::move(room));
      rooms = std::move(kept);
    }
  }
  nlohmann::json devices = nullptr;
  if (const auto it = reply.find("devices"); it != reply.end()) {
    devices = std::move(*it);
    if (devices.is_array()) {
      nlohmann::json kept = nlohmann::json::array();
      for (auto& device : devices) {
        if (!device.is_object()) continue;
        const auto spaces = device.find("spaces");
        if (spaces == device.end() || !spaces->is_array()) continue;
        if (std::find(spaces->begin(), spaces->end(), nlohmann::json(kSyncSpace)) == spaces->end()) continue;
        device["spaces"] = nlohmann::json::array({kSyncSpace});
        kept.push_back(std::move(device));
      }
      devices = std::move(kept);
    }
  }
  return nlohmann::json{{"rooms", std::move(rooms)}, {"current", nullptr}, {"devices", std::move(devices)}};
}

}  // namespace tesmora::workspace
