/*
 * Pairs the code `window_exists` with its fixed sentence.
 */
#include "shell/shell_errors.hpp"

namespace tesmora::shell {

Error window_exists() { return Error::make("window_exists", "A window with this label is already open."); }

}  // namespace tesmora::shell
