// Module pages of a workspace, served by the digest of the installed,
// re-verified interface version that holds them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

class Workspace;

// The page at request path `path` ("/<module>/<digest>/index.html", no
// query): the Tavrimeno or POHODA interface module of `workspace`, or the
// interface module of the installed provider "app-<id>". Reads and checks
// the package on every call; blocks the calling thread. Errors:
// `interface_missing` "Choose an installed provider interface." for any
// other path; the lookups' errors unchanged (`app_not_installed`,
// `interface_update`, a tampered package's error).
[[nodiscard]] Result<std::string> serve_module_page(Workspace& workspace, std::string_view path);

}  // namespace tesmora::workspace
