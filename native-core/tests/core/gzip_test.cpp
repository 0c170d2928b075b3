#include "core/gzip.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/gunzip.hpp"

namespace tesmora {
namespace {

TEST(Gzip, CompressesToOneMemberThatReadsBackWhole) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "nota " + std::to_string(i % 37) + " del telefono\n";
  for (const std::string& input : {std::string(), std::string("x"), text}) {
    SCOPED_TRACE(input.size());
    auto packed = gzip_compress(input);
    ASSERT_TRUE(packed);
    ASSERT_GE(packed->size(), 18u);  // header and trailer
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    EXPECT_EQ(testing::gunzip(*packed), input);
  }
  EXPECT_LT(gzip_compress(text)->size(), text.size() / 10);
}

}  // namespace
}  // namespace tesmora
