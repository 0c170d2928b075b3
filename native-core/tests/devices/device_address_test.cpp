/*
 * Table-driven checks of the address helpers: strict parsing of dotted text into an Ipv4, printing
 * one back, and deciding which addresses count as private. Each row is traced by its address, so a
 * failure names the row that caused it.
 */
#include "workspace/devices/device_address.hpp"

#include <gtest/gtest.h>

namespace tesmora::workspace {
namespace {

TEST(DeviceAddress, ParsesOnlyPlainDottedQuads) {
  struct Case {
    const char* text;
    std::optional<Ipv4> parsed;
  };
  // Accepted text is four decimal numbers from 0 to 255 and nothing else; a sign, a space, a
  // prefix length or a missing part gives nullopt.
  const Case cases[] = {
      {"192.168.1.5", Ipv4{192, 168, 1, 5}},
      {"0.0.0.0", Ipv4{0, 0, 0, 0}},
      {"255.255.255.255", Ipv4{255, 255, 255, 255}},
      {"10.0.0.10", Ipv4{10, 0, 0, 10}},
      {"192.168.001.5", std::nullopt},  // leading zero
      {" 192.168.1.5", std::nullopt},
      {"192.168.1.5 ", std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.5.6", std::nullopt},
      {"192.168.1.256", std::nullopt},
      {"192.168..5", std::nullopt},
      {"192.168.1.", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"1.2.3.4/24", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"0000000000001.2.3.4", std::nullopt},  // over 15 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotted_ipv4(c.text), c.parsed);
  }
  EXPECT_EQ(dotted(Ipv4{100, 64, 0, 1}), "100.64.0.1");
}

TEST(DeviceAddress, AcceptsExactlyThePrivateRanges) {
  struct Case {
    Ipv4 address;
    bool accepted;
  };
  const Case cases[] = {
      {{10, 0, 0, 1}, true},          {{10, 255, 255, 255}, true},   {{172, 16, 0, 1}, true},
      {{172, 31, 255, 254}, true},    {{172, 15, 0, 1}, false},      {{172, 32, 0, 1}, false},
      {{192, 168, 1, 5}, true},       {{192, 169, 0, 1}, false},     {{100, 64, 0, 1}, true},
      {{100, 127, 255, 254}, true},   {{100, 63, 255, 255}, false},  {{100, 128, 0, 1}, false},
      {{127, 0, 0, 1}, false},        {{169, 254, 1, 1}, false},     {{8, 8, 8, 8}, false},
      {{0, 0, 0, 0}, false},          {{255, 255, 255, 255}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dotted(c.address));
    EXPECT_EQ(is_accepted_private(c.address), c.accepted);
  }
}

}  // namespace
}  // namespace tesmora::workspace
