// The outside services a space offers on the assistant screen: the built-in
// extension catalogue for most spaces, a longer list of seven for the
// space "tavrimeno", and how each entry is marked with the user's saved
// connection of it. Also the task-state relabelling the project-tracker
// reads use. Pure functions of their inputs; any thread may call them and
// none can fail.
//
// A service entry is {description, id, name, readable, url}; an annotated
// entry adds `configured` and, for a saved Superset, Plane or Umami
// connection, `config` (the connection's public summary) with `url`
// replaced by the summary's `base_url` when that is text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/secret.hpp"

namespace tesmora::workspace::assistant {

// Where the Tavrimeno space's services without a catalogue entry open in
// the browser; fixed when the program is built.
inline constexpr std::string_view kFastmailWebUrl = "https://app.fastmail.com";
inline constexpr std::string_view kTwentyCrmUrl = "https://crm.tesmora.cz";
inline constexpr std::string_view kGoogleAdsWebUrl = "https://ads.google.com";
inline constexpr std::string_view kCampaignNotificationsUrl = "https://notifications.tesmora.cz";

// The saved connections of the vault: connection text by
// "<space id>:<service id>".
using SavedConnections = std::map<std::string, SecretString, std::less<>>;

// The service entries of the space `space_id` (compared exactly): for
// "tavrimeno" fastmail, twenty, superset, umami, google-ads, notifications,
// plane; for every other space the catalogue's plane, umami, superset.
nlohmann::json space_extension_services(std::string_view space_id);

// The index in `services` of the first entry whose `id` is text equal to
// the data's `connection` member (json_str); none for an empty member.
std::optional<std::size_t> find_space_extension(const nlohmann::json& services, const nlohmann::json& data);

// `services` with every entry marked against `connections` for the space
// `space_id`, in the same order (see the top of this file).
nlohmann::json annotate_space_extensions(nlohmann::json services, std::string_view space_id,
                                         const SavedConnections& connections);

// True for the services whose saved connection has a public summary:
// "superset", "plane" and "umami".
bool has_connection_summary(std::string_view service_id);

// `tasks` with each task whose `state` (json_str) is a key of `names`
// given `state_id` = its former `state` value and `state` = the name;
// other tasks and elements are left as they are, in the same order.
nlohmann::json relabel_task_states(nlohmann::json tasks, const std::map<std::string, std::string, std::less<>>& names);

}  // namespace tesmora::workspace::assistant
