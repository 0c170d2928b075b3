// What the dispatcher asks of the interface modules: their actions and the
// POHODA module bridge's route check and reply filter.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "workspace/request.hpp"

namespace tesmora::workspace {

class Workspace;

enum class InterfaceModule { Pohoda, Tavrimeno };

// Requests under "modules/pohoda/" or "modules/tavrimeno/" (the whole path).
[[nodiscard]] Result<nlohmann::json> run_interface_module_action(Workspace& workspace,
                                                                 InterfaceModule module,
                                                                 std::string_view path,
                                                                 const nlohmann::json& data);

// Whether the POHODA module may send the inner request `path` with `data`.
[[nodiscard]] Result<void> check_pohoda_module_route(std::string_view path, const RequestData& data);

// The inner reply as the POHODA module may see it.
nlohmann::json filter_pohoda_module_reply(std::string_view path, nlohmann::json reply);

}  // namespace tesmora::workspace
