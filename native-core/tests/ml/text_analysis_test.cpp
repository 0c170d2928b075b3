#include "workspace/ml/text_analysis.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace/ml/unicode_regex.hpp"

namespace tesmora::workspace::ml {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

nlohmann::json keyword(const char* word, std::uint64_t count) { return nlohmann::json{{"count", count}, {"word", word}}; }

TEST(TokenizeText, FollowsUnicodeLettersAndLowerCase) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"Fattura FATTURA fattura", {"fattura", "fattura", "fattura"}},
      // The apostrophe and hyphen end a run; single letters are no token.
      {"l'uomo", {"uomo"}},
      {"e-mail", {"mail"}},
      // Precomposed accents are letters; più is a stop word.
      {"Perch\u00e9 pi\u00f9", {"perch\u00e9"}},
      // A combining mark is no letter: it ends the run.
      {"perche\u0301 no", {"perche", "no"}},
      {"x2 3D ab12cd foo_bar", {"ab", "cd", "foo", "bar"}},
      // Full lower-case mapping: İ becomes i + U+0307, and the mark cuts the
      // word (a one-to-one mapping would give "istanbul").
      {"\u0130STANBUL", {"stanbul"}},
      // Other scripts, with the Greek final sigma.
      {"\u039f\u0394\u039f\u03a3 \u041c\u043e\u0441\u043a\u0432\u0430", {"\u03bf\u03b4\u03bf\u03c2", "\u043c\u043e\u0441\u043a\u0432\u0430"}},
      // Italian and English stop words in any case.
      {"Il gatto e il cane. The cat AND the dog, WITH YOUR dog", {"gatto", "cane", "cat", "dog", "dog"}},
      {"", {}},
      {"12 34 . ! a e i o u", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize_text(c.text), c.tokens);
  }
}

TEST(AnalyseNoteText, EmptyText) {
  EXPECT_EQ(analyse_note_text(""), (nlohmann::json{{"characters", 0},
                                                   {"dates", nlohmann::json::array()},
                                                   {"emails", nlohmann::json::array()},
                                                   {"keywords", nlohmann::json::array()},
                                                   {"method", analyse_note_text("")["method"]},
                                                   {"reading_minutes", 0},
                                                   {"sentences", 0},
                                                   {"words", 0}}));
  const auto method = analyse_note_text("")["method"].get<std::string>();
  EXPECT_THAT(method, ::testing::HasSubstr("locale"));
  EXPECT_EQ(analyse_note_text("x")["method"], method);
}

// A whole analysis of a text with accented letters, e-mail addresses in two
// spellings, a date and four sentence marks, every count worked out by hand.
TEST(AnalyseNoteText, AccentedFixture) {
  const std::string text =
      "Perch\u00e9 la fattura n. 12 \u00e8 arrivata il 10/03/2025? Scrivi a Mario.Rossi@esempio.it oppure "
      "mario.rossi@esempio.it.\nLa fattura \u00e8 gi\u00e0 pagata: citt\u00e0 di Forl\u00ec, caff\u00e8 incluso!";
  const nlohmann::json analysis = analyse_note_text(text);
  EXPECT_EQ(analysis["characters"], 168);  // 175 bytes
  EXPECT_EQ(analysis["words"], 32);
  EXPECT_EQ(analysis["sentences"], 8);
  EXPECT_EQ(analysis["reading_minutes"], 1);
  EXPECT_EQ(analysis["emails"], (nlohmann::json{"Mario.Rossi@esempio.it", "mario.rossi@esempio.it"}));
  EXPECT_EQ(analysis["dates"], (nlohmann::json{"10/03/2025"}));
  EXPECT_EQ(analysis["keywords"],
            (nlohmann::json{keyword("esempio", 2), keyword("fattura", 2), keyword("mario", 2), keyword("rossi", 2),
                            keyword("arrivata", 1), keyword("caff\u00e8", 1), keyword("citt\u00e0", 1),
                            keyword("forl\u00ec", 1), keyword("gi\u00e0", 1), keyword("incluso", 1)}));
  // Keys in ascending order, as every JSON object of the program.
  EXPECT_EQ(analysis.dump().substr(0, 14), "{\"characters\":");
}

TEST(AnalyseNoteText, WordsSentencesAndKeywordOrder) {
  const nlohmann::json analysis = analyse_note_text("Il gatto e il cane. The cat!");
  EXPECT_EQ(analysis["words"], 7);
  EXPECT_EQ(analysis["sentences"], 2);
  EXPECT_EQ(analysis["keywords"], (nlohmann::json{keyword("cane", 1), keyword("cat", 1), keyword("gatto", 1)}));

  struct Case {
    const char* text;
    std::uint64_t words;
    std::uint64_t sentences;
  };
  const Case cases[] = {
      {"e-mail 42 volte", 4, 1},
      {"Costa 3.50 euro", 4, 2},  // the decimal point cuts like a full stop
      {"Ciao...  ?", 1, 1},
      {"senza punteggiatura", 2, 1},
      {"   \t ", 0, 0},
      {"uno\ndue\n\n\u00a0\ntre", 3, 3},  // U+00A0 is white space
      {"caff\u00e8_macchiato \u00fcber", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const nlohmann::json result = analyse_note_text(c.text);
    EXPECT_EQ(result["words"], c.words);
    EXPECT_EQ(result["sentences"], c.sentences);
  }
}

TEST(AnalyseNoteText, ReadingMinutesRoundUp) {
  const auto words = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "parola ";
    return text;
  };
  EXPECT_EQ(analyse_note_text(words(1))["reading_minutes"], 1);
  EXPECT_EQ(analyse_note_text(words(200))["reading_minutes"], 1);
  EXPECT_EQ(analyse_note_text(words(201))["reading_minutes"], 2);
  EXPECT_EQ(analyse_note_text(words(201))["keywords"], (nlohmann::json{keyword("parola", 201)}));
}

TEST(AnalyseNoteText, KeepsTheTenFirstKeywords) {
  // Eleven distinct words, each twice, written in reverse order: the ten
  // first in byte order stay.
  std::string text;
  const std::vector<std::string> words{"kilo", "juliet", "india", "hotel", "golf", "foxtrot",
                                       "echo", "delta", "charlie", "bravo", "alpha"};
  for (const auto& w : words) text += w + " " + w + " ";
  text += "zulu zulu zulu";
  const nlohmann::json keywords = analyse_note_text(text)["keywords"];
  ASSERT_EQ(keywords.size(), 10u);
  EXPECT_EQ(keywords[0], keyword("zulu", 3));
  EXPECT_EQ(keywords[1], keyword("alpha", 2));
  EXPECT_EQ(keywords[9], keyword("india", 2));
}

TEST(AnalyseNoteText, EmailsAndDatesAreDistinctAndByteOrdered) {
  const nlohmann::json analysis = analyse_note_text(
      "Scrivi a anna@posta.it e anna@posta.it, poi ANNA@posta.it. Date: 10/03/2025, 2025-03-10 e 1/2/3; "
      "ancora 10/03/2025 e 2024-13-45. Non date: 12345/1/1, 1/2, x1/2/3.");
  EXPECT_EQ(analysis["emails"], (nlohmann::json{"ANNA@posta.it", "anna@posta.it"}));
  EXPECT_EQ(analysis["dates"], (nlohmann::json{"1/2/3", "10/03/2025", "2024-13-45", "2025-03-10"}));
}

TEST(CollectUniqueMatches, UnicodeClassesNotAscii) {
  // \w and \d are Unicode classes: Arabic-Indic digits are digits, accented
  // letters are word characters.
  const UnicodeRegex dates("\\b\\d{1,4}[-/]\\d{1,2}[-/]\\d{1,4}\\b");
  EXPECT_THAT(collect_unique_matches("\u0661\u0662/\u0663/\u0664 12/3/4", dates),
              ElementsAre("12/3/4", "\u0661\u0662/\u0663/\u0664"));
  const UnicodeRegex emails("[\\w.+-]+@[\\w.-]+\\.[a-zA-Z]{2,}");
  EXPECT_THAT(collect_unique_matches("jos\u00e9@caff\u00e8.it", emails), ElementsAre("jos\u00e9@caff\u00e8.it"));
  EXPECT_THAT(collect_unique_matches("nessuna", emails), IsEmpty());
}

TEST(UnicodeRegex, FirstMatchReportsItsGroups) {
  const UnicodeRegex pattern("(?i)(?:why|check)(x)?\\p{White_Space}*(\\d+)");
  auto match = pattern.first_match("so CHECK \u0663\u0664 and why 5");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->whole, "CHECK \u0663\u0664");
  ASSERT_EQ(match->groups.size(), 2u);
  EXPECT_FALSE(match->groups[0].has_value());  // took no part
  EXPECT_EQ(match->groups[1], "\u0663\u0664");
  const UnicodeRegex optional_empty("a(b*)");
  auto empty = optional_empty.first_match("xa");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->groups.at(0), "");
  EXPECT_FALSE(pattern.first_match("nothing here").has_value());
}

TEST(UnicodeRegex, MatchesByRunsAreTheMatchesOfTheWholeSearch) {
  // The e-mail scan tries only the first start of each run; on texts where
  // a plain search is quick it must find exactly the same matches.
  const UnicodeRegex email("[\\w.+-]+@[\\w.-]+\\.[a-zA-Z]{2,}");
  const UnicodeRegex local("[\\w.+-]+");
  const char* const texts[] = {
      "x@y.com.z@w.org",  // the second match starts inside the first one's run
      "a@b.cc.dd@e.ff a@@b.cc a.b+c-d@e-f.gh.i",
      "caff\u00e8@bar.it..x@y.zz @q.rr s@t.u v@w.xy.z",
      "mario.rossi@esempio.it.\nLa posta: a@b.c1 a@b.cd1 a@b.c_d a@b.CD",
      "@@@ ... +++@--.aa \u0661@\u0662.ab",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<std::string> plain;
    std::vector<std::string> by_runs;
    email.for_each_match(text, [&](std::string_view m) { plain.emplace_back(m); });
    email.for_each_match_by_runs(text, local, [&](std::string_view m) { by_runs.emplace_back(m); });
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(by_runs, plain);
  }
}

TEST(AnalyseNoteText, LongRunsStayLinear) {
  // Texts near the request limit made of one long run: a backtracking
  // search would rescan the run from every start (hours), and a counted
  // loop would overflow ICU's default stack and lose the match.
  const std::string letters(1'900'000, 'a');
  const nlohmann::json analysis = analyse_note_text(letters);
  EXPECT_EQ(analysis["words"], 1);
  EXPECT_EQ(analysis["characters"], 1'900'000);
  EXPECT_EQ(analysis["keywords"], (nlohmann::json{keyword(letters.c_str(), 1)}));
  EXPECT_EQ(analysis["emails"], nlohmann::json::array());

  const std::string domain = "x@" + std::string(900'000, 'b') + "." + std::string(900'000, 'c');
  EXPECT_EQ(analyse_note_text(domain)["emails"], nlohmann::json{domain});
  EXPECT_EQ(analyse_note_text(std::string(1'000'000, '7') + "/1/1")["dates"], nlohmann::json::array());
}

}  // namespace
}  // namespace tesmora::workspace::ml
