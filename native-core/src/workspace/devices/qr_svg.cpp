/*
 * Encodes the text with libqrencode and writes every dark module as a square in one SVG path over
 * a white background.
 */
#include "workspace/devices/qr_svg.hpp"

#include <qrencode.h>

#include <fmt/core.h>

#include <memory>

#include "workspace/devices/device_interface_errors.hpp"

namespace tesmora::workspace {

Result<std::string> qr_svg(std::string_view text, int min_size) {
  const Error qr_error = qr_unavailable();
  // Tested before the size is narrowed to int. Shorter text can still fail to encode, which the
  // null check below catches.
  if (text.size() > 7089) return fail(qr_error);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return fail(qr_error);
  const int modules = code->width;
  const int quiet = 4;
  // Integer division rounded up: 21 modules make 29 with the quiet zone, so min_size 200 gives
  // (200 + 28) / 29 = 7 and a picture 203 units wide.
  const int side = std::max(1, (min_size + modules + 2 * quiet - 1) / (modules + 2 * quiet));
  const int size = side * (modules + 2 * quiet);
  std::string out = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}" viewBox="0 0 {0} {0}" )"
      R"(shape-rendering="crispEdges"><rect width="{0}" height="{0}" fill="#fff"/><path fill="#000" d=")",
      size);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit of a libqrencode module byte tells dark from light.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      out += fmt::format("M{} {}h{}v{}h-{}z", (x + quiet) * side, (y + quiet) * side, side, side, side);
    }
  }
  out += R"("/></svg>)";
  return out;
}

}  // namespace tesmora::workspace
