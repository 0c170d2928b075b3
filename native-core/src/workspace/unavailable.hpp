// The answer of a feature whose subsystem is not part of this build yet.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// {"unavailable", "<feature> is not available in this version of Tesmora."}
Error feature_unavailable(std::string_view feature);

}  // namespace tesmora::workspace
