// What the dispatcher, the desktop stage and the start-up ask of the
// interface modules: their actions and the POHODA module bridge's route
// check and reply filter.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "workspace/store/request.hpp"

namespace tesmora::workspace::ui_modules {
class InterfaceModule;  // workspace/ui_modules/interface_module.hpp
}

namespace tesmora::workspace {

// One action of `module` for the request path "modules/<module id>/<op>"
// with `data` (any JSON value): the module's state object after it, or the
// error. `state` reads only; every other op takes the module lock and may
// wait for it (about 45 s) and, for `check`, for two downloads (15 s each).
[[nodiscard]] Result<nlohmann::json> run_interface_module_action(const ui_modules::InterfaceModule& module,
                                                                 std::string_view path, const nlohmann::json& data);

// Whether the POHODA module may send the inner request `path` with `data`:
// one of its 42 routes, with data within 1,500,000 bytes of compact JSON and
// the two argument rules. Error: `module_capability`.
[[nodiscard]] Result<void> check_pohoda_module_route(std::string_view path, const RequestData& data);

// The inner reply as the POHODA module may see it (four routes are cut down;
// the rest pass unchanged).
nlohmann::json filter_pohoda_module_reply(std::string_view path, nlohmann::json reply);

}  // namespace tesmora::workspace
