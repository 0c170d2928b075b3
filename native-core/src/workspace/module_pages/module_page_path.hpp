// The request path of a module page: "/<module>/<digest>/index.html", where
// the module is "tavrimeno", "pohoda" or "app-" followed by a provider id
// (2 to 64 characters of "-", 0-9 and a-z, beginning with a letter) and the
// digest is the package's SHA-256 as 64 lowercase hexadecimal digits.
// Stateless; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora::workspace {

// What a provider's module name begins with, before the provider id.
inline constexpr std::string_view kProviderModulePrefix = "app-";

struct ModulePagePath {
  std::string module;  // "tavrimeno", "pohoda" or "app-<provider id>"
  std::string digest;  // 64 lowercase hexadecimal digits
  bool operator==(const ModulePagePath&) const = default;
};

// The module and digest of `path`, or none when it is not a module page path.
std::optional<ModulePagePath> parse_module_page_path(std::string_view path);

}  // namespace tesmora::workspace
