/*
 * Builds the error that both page readers return for an unparsable path.
 */
#include "workspace/module_pages/module_page_errors.hpp"

namespace tesmora::workspace {

Error module_page_missing() { return Error::make("interface_missing", "Choose an installed provider interface."); }

}  // namespace tesmora::workspace
