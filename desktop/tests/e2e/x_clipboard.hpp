// The X clipboard as another program sees it, for the window tests: asks the
// owner of the CLIPBOARD selection for its text. Tests only; each call opens
// its own display connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tesmora::testing {

// The CLIPBOARD selection's text as UTF-8, or none when nobody owns the
// selection, the owner refuses the conversion or does not answer within
// `limit`.
std::optional<std::string> x_clipboard_text(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tesmora::testing
