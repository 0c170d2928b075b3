/*
 * Checks how build_match_expression turns typed text into an FTS5 query: each run of letters,
 * numbers and their marks becomes a quoted prefix term, the terms are joined with AND, and
 * everything else only separates. Text with no term gives an empty expression, and terms after the
 * 32nd are dropped.
 */
#include <string>

#include <gtest/gtest.h>

#include "workspace/notes/note_search.hpp"

namespace tesmora::workspace {
namespace {

TEST(MatchExpression, QuotesAlphanumericTermsOnly) {
  struct Case {
    const char* why;
    std::string query;
    std::string expected;
  };
  // Quoting makes a typed AND or NEAR a plain term instead of an FTS5 operator, and the star after
  // the closing quote asks for a prefix match. The literal after \xff is split because c and d are
  // hex digits and would be read as part of the escape.
  const Case cases[] = {
      {"one word", "fattura", "\"fattura\"*"},
      {"word, hyphen, number, second word", "caj-2024 zeleny", "\"caj\"* AND \"2024\"* AND \"zeleny\"*"},
      {"surrounding and repeated spaces", "  a   b  ", "\"a\"* AND \"b\"*"},
      {"FTS syntax characters are separators",
       "\"quoted\" (group) star* col:umn -minus +plus ^caret {x}",
       "\"quoted\"* AND \"group\"* AND \"star\"* AND \"col\"* AND \"umn\"* AND \"minus\"* AND \"plus\"* AND "
       "\"caret\"* AND \"x\"*"},
      {"operators typed as words stay words", "a AND b OR c NOT d NEAR",
       "\"a\"* AND \"AND\"* AND \"b\"* AND \"OR\"* AND \"c\"* AND \"NOT\"* AND \"d\"* AND \"NEAR\"*"},
      {"underscore and apostrophe separate", "snake_case l'amico", "\"snake\"* AND \"case\"* AND \"l\"* AND \"amico\"*"},
      {"letters and numbers beyond ASCII", "Čaj ½ Ⅷ ٣", "\"Čaj\"* AND \"½\"* AND \"Ⅷ\"* AND \"٣\"*"},
      {"marks without a precomposed letter stay in the word", "q\u0301uux \u0105\u0303\u017euolas",
       "\"q\u0301uux\"* AND \"\u0105\u0303\u017euolas\"*"},
      {"spacing and enclosing marks stay in the word", "\u0915\u093f\u0916 a\u20ddb",
       "\"\u0915\u093f\u0916\"* AND \"a\u20ddb\"*"},
      {"symbols and emoji separate", "a€b😀c", "\"a\"* AND \"b\"* AND \"c\"*"},
      {"bytes that are not UTF-8 separate", "ab\xff" "cd\xc3", "\"ab\"* AND \"cd\"*"},
      {"punctuation only", "!!! ... --- \"\" ()", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(build_match_expression(c.query), c.expected);
  }
}

TEST(MatchExpression, KeepsTheFirst32Terms) {
  std::string query;
  std::string expected;
  for (int i = 1; i <= 40; ++i) {
    // Odd terms end in a space and even ones in a comma and a space, so the limit must count
    // terms, not separators.
    query += "w" + std::to_string(i) + (i % 2 ? " " : ", ");
    if (i <= 32) expected += (i > 1 ? " AND " : "") + std::string("\"w") + std::to_string(i) + "\"*";
  }
  EXPECT_EQ(build_match_expression(query), expected);
}

}  // namespace
}  // namespace tesmora::workspace
