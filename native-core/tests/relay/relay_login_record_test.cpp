/*
 * Checks the stored text of a relay login: writing gives a JSON object with url before
 * owner_token, and reading that text gives back an equal login. Reading accepts more than writing
 * produces, namely a two-element array and unknown members, but refuses a member that is absent,
 * null or repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workspace/relay/relay_channel.hpp"

namespace tesmora::workspace {
namespace {

TEST(RelayLoginRecord, WritesDeclaredOrderAndReadsItBack) {
  const RelayLogin plain{"https://relay.example.com", std::string(64, 'A')};
  const auto text = write_relay_login(plain);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->view(), R"({"url":"https://relay.example.com","owner_token":")" + std::string(64, 'A') + R"("})");

  // Quotes, the backslash and control characters must survive escaping, and empty strings are
  // values, not missing members.
  const RelayLogin awkward[] = {
      plain,
      {"https://rel\u00e9.example/\"q\"\\", "a\tb\x01\n"},
      {"", ""},
  };
  for (const auto& login : awkward) {
    SCOPED_TRACE(login.url);
    const auto written = write_relay_login(login);
    ASSERT_TRUE(written.has_value());
    const auto read = read_relay_login(written->view());
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    EXPECT_EQ(*read, login);
  }
}

TEST(RelayLoginRecord, RefusesTextThatIsNotUtf8) {
  // The byte ff occurs nowhere in UTF-8, and c3 starts a two-byte character that the string ends
  // before completing.
  EXPECT_FALSE(write_relay_login({"https://relay.example.com/\xff", "a"}).has_value());
  EXPECT_FALSE(write_relay_login({"https://relay.example.com", "\xc3"}).has_value());
}

TEST(RelayLoginRecord, ReadsTheArrayFormAndRefusesIncompleteLogins) {
  EXPECT_EQ(read_relay_login(R"(["https://r.example","k"])").value(), (RelayLogin{"https://r.example", "k"}));
  EXPECT_EQ(read_relay_login(R"({"owner_token":"k","url":"u","extra":1})").value(), (RelayLogin{"u", "k"}));
  for (const char* text : {"", "not json", R"({"url":"u"})", R"({"url":"u","owner_token":null})",
                           R"({"url":"u","owner_token":"k","url":"v"})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_relay_login(text).has_value());
  }
}

}  // namespace
}  // namespace tesmora::workspace
