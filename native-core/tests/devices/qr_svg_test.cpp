#include "workspace/devices/qr_svg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/qr_decode.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::HasSubstr;

// The drawn code reads back as the text it was given, at the edges of the
// versions (level M, byte mode: version 1 holds 14 bytes, version 5 84,
// version 6 106) and with text that is not ASCII.
TEST(QrSvg, DecodesBackToItsText) {
  const std::string url = "https://192.168.1.5:1444/#pair=" + std::string(64, 'c');
  const std::string cases[] = {
      "a",
      std::string(14, 'x'),
      std::string(15, 'x'),
      std::string(84, 'y'),
      std::string(85, 'y'),
      url,
      "Città · caffè ✓",
      std::string(600, 'z'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto svg = qr_svg(text, 220);
    ASSERT_THAT(svg, Succeeds());
    EXPECT_EQ(tesmora::testing::decode_qr_svg(*svg), text);
  }
}

// Module side ceil(min_size / (modules + 8)): version 1 has 21 modules, so
// 220 / 29 gives 8 and a 232-unit picture; a tiny minimum still draws 1.
TEST(QrSvg, ModuleSideComesFromTheMinimumSize) {
  struct Case {
    int min_size;
    const char* size;
  };
  for (const Case& c : {Case{220, R"(width="232" height="232")"}, Case{1, R"(width="29" height="29")"},
                        Case{0, R"(width="29" height="29")"}, Case{290, R"(width="290" height="290")"}}) {
    SCOPED_TRACE(c.min_size);
    auto svg = qr_svg("a", c.min_size);
    ASSERT_THAT(svg, Succeeds());
    EXPECT_THAT(*svg, HasSubstr(c.size));
  }
}

TEST(QrSvg, TextTooLongForAnyVersionIsRefused) {
  EXPECT_EQ(qr_svg(std::string(2400, 'x'), 220).error(), Error::make("qr_error", "Codice QR non disponibile."));
}

}  // namespace
}  // namespace tesmora::workspace
