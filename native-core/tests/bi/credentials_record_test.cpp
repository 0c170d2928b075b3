/*
 * Checks the JSON text of the BI credentials: the writer's fixed member order and escaping, its
 * refusal of invalid UTF-8, and a reader that takes exactly three text members in any order.
 */
#include "bi/credentials_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/compact_writer.hpp"

namespace tesmora::bi {
namespace {

TEST(BiCredentialsRecord, WritesDeclaredOrderAndReadsBack) {
  // The given length of 15 is one more than the 14 bytes spelled out, so the password also ends
  // with the literal's zero byte. That byte has to be escaped and read back like the other control
  // characters.
  const BiCredentials record{"https://bi.example.com/superset/dashboard/12/", "ana \"q\"",
                             SecretString(std::string("p\\w\x01\x1f\n\t\b\f\r\x7f/\xc3\xa9", 15))};
  auto text = write_bi_credentials(record);
  ASSERT_TRUE(text);
  // The escaping is the compact writer's, byte for byte.
  std::string expected = "{\"dashboard_url\":";
  json::append_json_string(expected, record.dashboard_url);
  expected += ",\"username\":";
  json::append_json_string(expected, record.username);
  expected += ",\"password\":";
  json::append_json_string(expected, record.password.view());
  expected += "}";
  EXPECT_EQ(text->view(), expected);

  auto back = read_bi_credentials(text->view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dashboard_url, record.dashboard_url);
  EXPECT_EQ(back->username, record.username);
  EXPECT_EQ(back->password, record.password);
}

TEST(BiCredentialsRecord, WriterRefusesTextThatIsNotUtf8) {
  // The byte 0xff never occurs in UTF-8. The writer gives no text at all and does not substitute
  // another character.
  EXPECT_FALSE(write_bi_credentials({"https://h/superset/dashboard/1", "u", SecretString("\xff")}));
}

TEST(BiCredentialsRecord, ReaderIsStrict) {
  // White space around the object and another member order are accepted.
  const char* ok = R"( {"password":"p","username":"u","dashboard_url":"d"} )";
  auto any_order = read_bi_credentials(ok);
  ASSERT_TRUE(any_order);
  EXPECT_EQ(any_order->dashboard_url, "d");
  // Unlike the assistant's record, this one has no defaults and skips no unknown keys: a missing,
  // extra, repeated or misspelled member is refused, as are the array form, text after the object
  // and empty input.
  const char* cases[] = {
      R"({"dashboard_url":"d","username":"u"})",
      R"({"dashboard_url":"d","username":"u","password":"p","extra":"x"})",
      R"({"dashboard_url":"d","username":"u","password":"p","password":"q"})",
      R"({"dashboard_url":"d","username":"u","password":1})",
      R"({"dashboard_url":"d","username":null,"password":"p"})",
      R"({"dashboard_url":"d","username":"u","password":"p"} x)",
      R"({"dashboard_url":"d","username":"u","password":"p"}{})",
      R"(["d","u","p"])",
      R"({"dashboard_url":"d","username":"u","passwort":"p"})",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_bi_credentials(text));
  }
}

}  // namespace
}  // namespace tesmora::bi
