/*
 * Serves a module page by parsing the request path and handing its digest to the store that owns
 * the module: one of two fixed interface modules, or the provider store for the rest. Lookup
 * results and errors pass through as they are.
 */
#include "workspace/module_pages/module_pages.hpp"

#include "workspace/module_pages/module_page_errors.hpp"
#include "workspace/module_pages/module_page_path.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

Result<std::string> serve_module_page(Workspace& workspace, std::string_view path) {
  const auto page = parse_module_page_path(path);
  if (!page) return fail(module_page_missing());
  if (page->module == "tavrimeno") {
    return ui_modules::read_installed_interface_page(workspace.tavrimeno_module(), page->digest);
  }
  if (page->module == "pohoda") {
    return ui_modules::read_installed_interface_page(workspace.pohoda_module(), page->digest);
  }
  // Parsing admits no other name without the prefix, so "app-x1" gives "x1" here; the view points
  // into `page`, which outlives the call.
  const std::string_view provider_id = std::string_view(page->module).substr(kProviderModulePrefix.size());
  return provider_store::read_provider_interface_page(workspace.provider_store(), provider_id, page->digest);
}

}  // namespace tesmora::workspace
