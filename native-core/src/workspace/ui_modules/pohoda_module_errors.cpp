/*
 * Builds the three module_capability errors that check_pohoda_module_route returns for a route
 * outside the list, data over the limit, or arguments where none are accepted.
 */
#include "workspace/ui_modules/pohoda_module_errors.hpp"

namespace tesmora::workspace {

Error outside_pohoda_interface() {
  return Error::make("module_capability", "This action is outside the Pohoda interface contract.");
}

Error pohoda_window_arguments() {
  return Error::make("module_capability", "The Pohoda Room window accepts no destination or connection arguments.");
}

Error pohoda_overview_only() {
  return Error::make("module_capability", "The Pohoda interface can only read its Room overview.");
}

}  // namespace tesmora::workspace
