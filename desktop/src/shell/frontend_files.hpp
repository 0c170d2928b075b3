// Serves the built front end from a folder on the shell's own page scheme.
// Stateless apart from the folder; any thread may call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/scheme_response.hpp"

namespace tesmora::shell {

// The file below `folder` that the request path `path` (percent-encoded,
// without query) names: "/" and "" name index.html. None when the path
// would leave the folder (a ".." or "." segment, a backslash, a NUL, an
// empty segment) or is not valid percent-encoding.
std::optional<std::filesystem::path> frontend_file_for(const std::filesystem::path& folder,
                                                       std::string_view path);

// The MIME type served for `file`, by its extension.
std::string_view mime_type_for(const std::filesystem::path& file);

// The response for `uri` on host "localhost": 200 with the file, its
// Content-Type and (for HTML pages) the Content-Security-Policy `csp`; 404
// with an empty body for any other host, a refused path or a missing file.
SchemeResponse serve_frontend(const std::filesystem::path& folder, std::string_view uri,
                              std::string_view csp);

}  // namespace tesmora::shell
