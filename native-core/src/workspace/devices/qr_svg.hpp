// A text as a QR code drawn in SVG, for the pairing invitations shown on the
// laptop (the device interface and the encrypted relay).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// `text` (as bytes) encoded with error correction M in the smallest version
// that holds it, drawn with dark modules "#000" on "#fff", a quiet zone of 4
// modules on every side and square modules of the whole-number side
// ceil(min_size / (modules per side + 8)), at least 1, so the picture is at
// least `min_size` units wide and high. Error: `qr_error` "Codice QR non
// disponibile." when the text cannot be encoded.
[[nodiscard]] Result<std::string> qr_svg(std::string_view text, int min_size);

}  // namespace tesmora::workspace
