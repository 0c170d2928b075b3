// The phone connection paths of the personal workspace's device screen
// ("mesh", "relay/…", "devices", "devices/…"), handled by
// handle_phone_request once the short-path table has matched the path with
// its presence of data.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace {

class Workspace;

// The port of the device interface when the page names none.
inline constexpr std::uint64_t kDefaultDevicePort = 1444;

// The port "devices/start" asks for: the data member "port" when it is a
// JSON integer of 0 or more, else 1444 (a text, a fraction or a negative
// number included). The range is the device interface's to check.
std::uint64_t requested_device_port(const nlohmann::json& data);

[[nodiscard]] Result<nlohmann::json> handle_phone_request(const std::shared_ptr<Workspace>& workspace,
                                                          const NormalisedRequest& request);

}  // namespace tesmora::workspace
