// The errors of the BI windows, one function per error, so each message is
// written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::desktop {

// bi_not_configured "Save your BI dashboard address and account details first."
Error bi_not_configured();

}  // namespace tesmora::desktop
