// Module pages kept as plain files (<folder>/<module>/<digest>/index.html),
// for tools and test flavours that show pages before any interface module is
// installed, and the headers every answer for a module page carries.
// Stateless; any thread may call these functions.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace tesmora::workspace {

// Sent with every answer for a module page, found or not: the page is HTML,
// may run only its own inline scripts and styles, reaches nothing outside
// itself, and is never cached or sniffed.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModulePageHeaders{{
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: "
     "blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri "
     "'none'; form-action 'none'"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
}};

// The bytes of the module page at request path `path` ("/<module>/<digest>/
// index.html") read from `folder`. Errors: `interface_missing` when `path`
// is not a module page path, `interface_update` when the folder holds no such
// page, `io_error` when it cannot be read.
[[nodiscard]] Result<std::string> read_module_page_file(const std::filesystem::path& folder,
                                                        std::string_view path);

}  // namespace tesmora::workspace
