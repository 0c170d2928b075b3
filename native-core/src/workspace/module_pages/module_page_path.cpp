/*
 * Splits a request path into module and digest, and yields nothing unless every part has the exact
 * expected form. Callers build file names and lookups from the result.
 */
#include "workspace/module_pages/module_page_path.hpp"

#include <algorithm>

#include "core/hex.hpp"

namespace tesmora::workspace {
namespace {

// The length test comes first, so id[0] exists when it is read.
bool is_provider_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 64 || id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

bool is_module_name(std::string_view module) {
  if (module == "tavrimeno" || module == "pohoda") return true;
  return module.starts_with(kProviderModulePrefix) && is_provider_id(module.substr(kProviderModulePrefix.size()));
}

}  // namespace

// For "/pohoda/<64 digits>/index.html" the slashes are at 6 and 71 once the leading one is gone,
// so the digest is 71 - 6 - 1 = 64 characters from position 7.
std::optional<ModulePagePath> parse_module_page_path(std::string_view path) {
  // Exactly four parts split on "/": "", module, digest, "index.html".
  if (!path.starts_with('/')) return std::nullopt;
  path.remove_prefix(1);
  const auto first = path.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto module = path.substr(0, first);
  const auto digest = path.substr(first + 1, second - first - 1);
  // Takes everything after the second slash, so a further slash makes the name differ and the path
  // is refused.
  const auto file = path.substr(second + 1);
  if (file != "index.html" || !is_module_name(module) || !is_lower_hex64(digest)) return std::nullopt;
  return ModulePagePath{std::string(module), std::string(digest)};
}

}  // namespace tesmora::workspace
