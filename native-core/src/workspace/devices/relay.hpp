// The encrypted relay between the laptop and phones, as the phone
// connection paths reach it.
//
// This build has no relay yet. Until it comes, no relay channel can be
// configured, so the relay never runs (device_standin.cpp).
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// Starts the relay task once relay channels are configured.
// Error: the error of reading the channel list.
[[nodiscard]] Result<void> ensure_relay_running(const std::shared_ptr<Workspace>& workspace);

// {"channels", "connected", "message", "running"}. Error: the error of
// reading the channel list.
[[nodiscard]] Result<nlohmann::json> relay_status(Workspace& workspace);

// Creates a relay channel from `data` {"owner_token", "url"} and answers
// {"expires_at", "qr_svg", "url"}.
[[nodiscard]] Result<nlohmann::json> configure_relay_channel(const std::shared_ptr<Workspace>& workspace,
                                                             const nlohmann::json& data);

}  // namespace tesmora::workspace
