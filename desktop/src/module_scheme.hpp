// The module page scheme `tesmora-module`, the view frame scheme
// `tesmora-view` and the navigation rule of the workspace windows: a window
// shows the application's own pages (tesmora://localhost) and module pages
// (tesmora-module://localhost/<module>/<digest>/index.html), and its frames
// also the view frame (tesmora-view://localhost/), nothing else.
//
// The http(s)://*.localhost forms some web views use for custom schemes are
// refused here: nothing serves them on this platform and any local process
// could. Stateless; any thread may call these functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/scheme_response.hpp"

namespace tesmora::desktop {

inline constexpr std::string_view kAppScheme = "tesmora";
inline constexpr std::string_view kModuleScheme = "tesmora-module";
inline constexpr std::string_view kViewScheme = "tesmora-view";
// The address of the front end's first page.
inline constexpr std::string_view kAppOrigin = "tesmora://localhost";

// Where module pages come from: the page's bytes for a request path, or an
// error when there is no such page.
using ModulePageSource = std::function<Result<std::string>(std::string_view path)>;

// The answer to one request on the module scheme: the four fixed headers
// always; 200 with the page when `source` has it for the path (query
// dropped, an empty path read as "/"), else 404 with an empty body.
shell::SchemeResponse serve_module_scheme(std::string_view uri, const ModulePageSource& source);

// The answer to one request on the view scheme: the module pages' four
// headers always; 200 with the view frame page for the view frame address,
// else 404 with an empty body. The page shows the first text the frame's
// parent posts to it as its whole document, so a view's inline scripts and
// styles run under the module pages' policy in an origin of their own.
shell::SchemeResponse serve_view_scheme(std::string_view uri);

// True only for the view frame address tesmora-view://localhost/ (no port,
// user name, password or query; a fragment is not looked at).
bool is_view_frame_url(std::string_view address);

// True only for tesmora://localhost addresses: no user name, no password,
// no port. Path, query and fragment are not looked at.
bool is_local_app_url(std::string_view address);

// True for a module page address: tesmora-module://localhost with no port,
// no user name, no password, and a valid module page path.
bool is_module_page_url(std::string_view address);

// The navigation rule: a local application address or a module page; in
// frames only (shell::WindowSpec::frame_only_navigation), the view frame.
bool allow_navigation(std::string_view address);

}  // namespace tesmora::desktop
