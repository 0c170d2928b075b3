#include "core/base64.hpp"

#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tesmora {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string_view("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), std::string(bytes));
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  const std::pair<const char*, std::string_view> refused[] = {
      {"missing padding", "Zg"},
      {"one pad missing", "Zg="},
      {"extra padding block", "Zm9v===="},
      {"three pads", "Z==="},
      {"pad in the middle", "Zg==Zm9v"},
      {"pad then data", "Zm=v"},
      {"non-zero bits under ==", "Zh=="},
      {"non-zero bits under =", "Zm9="},
      {"url-safe alphabet", "-_8A"},
      {"line break", "Zm9v\nYmFy"},
      {"trailing space", "Zm9v "},
      {"leading space", " Zm9v"},
      {"NUL byte", std::string_view("Zm9\0", 4)},
      {"length 5", "Zm9vY"},
      {"non-ASCII", "Zm9v\xc3\xa9=="},
  };
  for (const auto& [why, text] : refused) {
    SCOPED_TRACE(why);
    EXPECT_EQ(base64_decode(text), std::nullopt);
  }
}

TEST(Base64, RandomBytesRoundTripAndEveryOtherPadBitPatternIsRefused) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 70, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(base64_decode(text), bytes);
    // Flipping a padding bit of the last data character makes the text
    // non-canonical although lenient decoders give the same bytes.
    if (text.ends_with("=")) {
      std::string altered = text;
      const std::size_t last = text.find('=') - 1;
      const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      altered[last] = alphabet[alphabet.find(text[last]) ^ 1];
      EXPECT_EQ(base64_decode(altered), std::nullopt) << altered;
    }
  }
}

// OpenSSL's encoder as a second opinion on every length and remainder.
TEST(Base64, EncodesAsOpenSslDoes) {
  std::mt19937 random(42);
  for (std::size_t size = 0; size < 200; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    std::string expected(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(size));
    expected.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(base64_encode(bytes), expected) << size;
  }
}

// A text of many groups is decoded group by group; one foreign character or
// a "=" at any place of it, first group to last, refuses the whole text.
TEST(Base64, OneBadCharacterAnywhereInALongTextIsRefused) {
  std::string bytes(47, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
  const std::string text = base64_encode(bytes);  // 64 characters, the last one "="
  ASSERT_EQ(base64_decode(text), bytes);
  const std::string_view bad[] = {"=", "-", "_", " ", "\n", std::string_view("\0", 1), "\x80", "\xff"};
  for (std::size_t place = 0; place + 1 < text.size(); ++place) {
    for (const auto replacement : bad) {
      std::string altered = text;
      altered[place] = replacement[0];
      EXPECT_EQ(base64_decode(altered), std::nullopt) << "place " << place << " char " << int(replacement[0]);
    }
  }
}

TEST(Base64Url, VectorsRoundTripsAndRefusals) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {std::string_view("\xfb\xff\x00", 3), "-_8A"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64url_encode(bytes), text);
    EXPECT_EQ(base64url_decode(text), std::string(bytes));
  }
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    std::string bytes(random() % 40, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    ASSERT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
  const std::pair<const char*, std::string_view> refused[] = {
      {"padding", "Zg=="},       {"one pad", "Zm8="},          {"standard alphabet +", "+_8A"},
      {"standard alphabet /", "-/8A"}, {"one character left over", "Zm9vY"}, {"non-zero bits after 1 byte", "Zh"},
      {"non-zero bits after 2 bytes", "Zm9"}, {"space", "Zm9 "},     {"NUL", std::string_view("Zm\0v", 4)},
  };
  for (const auto& [why, text] : refused) {
    SCOPED_TRACE(why);
    EXPECT_EQ(base64url_decode(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tesmora
