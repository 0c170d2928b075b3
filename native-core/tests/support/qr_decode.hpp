// Reading a QR code drawn as SVG back to its text with the system's own
// tools: rsvg-convert draws the SVG as PNG, zbarimg decodes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora::testing {

// The text of the one QR code in `svg`; nothing when the picture does not
// draw or holds no readable code. Fails the current test when rsvg-convert or
// zbarimg is missing (scripts/install-deps installs both).
std::optional<std::string> decode_qr_svg(std::string_view svg);

}  // namespace tesmora::testing
