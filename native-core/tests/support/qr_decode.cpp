#include "support/qr_decode.hpp"

#include <gtest/gtest.h>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::testing {

std::optional<std::string> decode_qr_svg(std::string_view svg) {
  const auto rsvg = find_on_path("rsvg-convert");
  const auto zbar = find_on_path("zbarimg");
  if (!rsvg || !zbar) {
    ADD_FAILURE() << "rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools) are needed; run scripts/install-deps";
    return std::nullopt;
  }
  TempDir dir;
  const auto png = (dir / "code.png").string();
  write_file(dir / "code.svg", svg);
  if (run_program(rsvg->string(), {"--format=png", "--output=" + png, (dir / "code.svg").string()}).status != 0)
    return std::nullopt;
  // --raw -Sbinary prints the data's bytes exactly as encoded, with no
  // charset guess and nothing after them; -q drops the summary.
  auto run = run_program(zbar->string(), {"--raw", "-q", "-Sbinary", png});
  if (run.status != 0) return std::nullopt;
  return std::move(run.output);
}

}  // namespace tesmora::testing
