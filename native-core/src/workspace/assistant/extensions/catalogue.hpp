// The built-in catalogue of the outside services that the assistant of a
// space can read (Plane, Umami, Superset) and the key under which a space's
// saved connection of a service lives in the assistant vault. Pure; any
// thread may call these.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::assistant::extensions {

// The instances the publisher hosts, offered until the user saves an
// address of their own. Bare HTTPS origins; fixed when the program is built.
inline constexpr std::string_view kPlaneDefaultOrigin = "https://plane.tesmora.cz";
inline constexpr std::string_view kUmamiDefaultOrigin = "https://analytics.tesmora.cz";
inline constexpr std::string_view kSupersetDefaultOrigin = "https://bi.tesmora.cz";

// The space whose assistant also reads the mail ("fastmail") and the CRM
// ("twenty"), connected with an API token alone.
inline constexpr std::string_view kConnectorSpaceId = "tavrimeno";
inline constexpr std::string_view kMailConnectionId = "fastmail";
inline constexpr std::string_view kCrmConnectionId = "twenty";

// A new JSON array of the three catalogue entries, always in the order
// plane, umami, superset; each an object {description, id, name, readable,
// url}. Never fails.
nlohmann::json extension_catalogue();

// The vault key of the saved connection `connection_id` ("plane", "umami",
// "superset", "fastmail", "twenty") of the space `space_id`: the space id,
// ":" and the connection id.
std::string connection_key(std::string_view space_id, std::string_view connection_id);

}  // namespace tesmora::workspace::assistant::extensions
