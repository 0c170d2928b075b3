/*
 * Builds the error, code "unavailable", whose message begins with the feature name the caller
 * passes.
 */
#include "workspace/unavailable.hpp"

#include <string>

namespace tesmora::workspace {

Error feature_unavailable(std::string_view feature) {
  return Error::make("unavailable",
                     std::string(feature) + " is not available in this version of Tesmora.");
}

}  // namespace tesmora::workspace
