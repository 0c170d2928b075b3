/*
 * Builds the error for a BI connection not yet saved.
 */
#include "bi/bi_errors.hpp"

namespace tesmora::desktop {

Error bi_not_configured() {
  return Error::make("bi_not_configured", "Save your BI dashboard address and account details first.");
}

}  // namespace tesmora::desktop
