// `assistant/open-service`: the web address at which the user opens one of
// the space's outside services in the browser. The reply only names it;
// the desktop stage opens it.
//
// Any worker thread may call it. The credentials lock is held only while a
// saved Superset, Plane or Umami connection is looked up; nothing is sent
// and nothing written.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace::assistant {

class Assistant;

// {"url": link}. The link is the `url` of the space's service entry whose
// id is the data's `connection` (null when the entry has none), replaced
// for Superset, Plane and Umami by the `base_url` of the saved
// connection's summary when that is text. For Superset with a `chart_id`
// that is a JSON integer above 0, the link becomes the address's
// "/explore/?slice_id=<chart>" (path replaced, query replaced).
// Errors: invalid_connection (no such service in the space); invalid_url
// (a chart link of an address that is no absolute URL); the vault's, only
// for the three services above.
[[nodiscard]] Result<nlohmann::json> open_service_link(Assistant& assistant, std::string_view space_id,
                                                       const nlohmann::json& data);

}  // namespace tesmora::workspace::assistant
