#include "workspace/ml/text_analysis.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "workspace/ml/unicode_regex.hpp"

namespace tesmora::workspace::ml {

namespace {

constexpr std::size_t kMaxKeywords = 10;
constexpr std::size_t kWordsPerMinute = 200;

constexpr const char* kMethodNote =
    "Valori calcolati in locale con conteggi e regole fisse, senza alcun modello generativo.";

// 48 Italian and 27 English stop words, compared with lower-case tokens.
// The single letters can never match a token (two letters at least); they
// stay so the set reads as the list it is.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words{
      // Italian
      "a", "ad", "al", "alla", "alle", "anche", "che", "chi", "con", "da", "dal", "degli", "dei", "del",
      "della", "delle", "di", "e", "\u00e8", "ed", "gli", "ha", "hai", "hanno", "i", "il", "in", "io", "la",
      "le", "lo", "ma", "mi", "nel", "nella", "non", "o", "per", "pi\u00f9", "se", "si", "su", "sul", "tra",
      "tu", "un", "una", "uno",
      // English
      "the", "and", "are", "as", "at", "be", "by", "for", "from", "has", "have", "is", "it", "of", "on",
      "or", "that", "this", "to", "was", "were", "will", "with", "your", "you", "we", "our"};
  return words;
}

// The patterns are written as "xx+" rather than "x{2,}": ICU keeps one
// backtracking state per repetition of a counted loop, which makes a long
// run slow, while "x+" of one character class runs as a tight loop. Both
// match the same texts.
const UnicodeRegex& letter_run_pattern() {  // \p{L}{2,}
  static const UnicodeRegex pattern("\\p{L}\\p{L}+");
  return pattern;
}
const UnicodeRegex& word_pattern() {
  static const UnicodeRegex pattern("\\b\\w+\\b");
  return pattern;
}
const UnicodeRegex& email_pattern() {  // [\w.+-]+@[\w.-]+\.[a-zA-Z]{2,}
  static const UnicodeRegex pattern("[\\w.+-]+@[\\w.-]+\\.[a-zA-Z][a-zA-Z]+");
  return pattern;
}
// The class an e-mail match begins with, repeated: see for_each_match_by_runs.
const UnicodeRegex& email_local_part() {
  static const UnicodeRegex pattern("[\\w.+-]+");
  return pattern;
}
const UnicodeRegex& date_pattern() {
  static const UnicodeRegex pattern("\\b\\d{1,4}[-/]\\d{1,2}[-/]\\d{1,4}\\b");
  return pattern;
}

// Pieces between ".", "!", "?" and line feeds that hold more than white space.
std::size_t count_sentences(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '!' && text[i] != '?' && text[i] != '\n') continue;
    if (!trim_unicode_whitespace(text.substr(start, i - start)).empty()) ++count;
    start = i + 1;
  }
  return count;
}

nlohmann::json keywords_of(const std::vector<std::string>& tokens) {
  std::map<std::string_view, std::uint64_t> frequency;  // byte order of the word
  for (const auto& token : tokens) ++frequency[token];
  std::vector<std::pair<std::string_view, std::uint64_t>> ranked(frequency.begin(), frequency.end());
  // Stable on the byte-ordered table: equal counts stay in byte order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > kMaxKeywords) ranked.resize(kMaxKeywords);
  auto keywords = nlohmann::json::array();
  for (const auto& [word, count] : ranked) keywords.push_back({{"count", count}, {"word", word}});
  return keywords;
}

}  // namespace

std::vector<std::string> tokenize_text(std::string_view text) {
  const std::string lowered = unicode_lowercase(text);
  const auto& stop = stop_words();
  std::vector<std::string> tokens;
  letter_run_pattern().for_each_match(lowered, [&](std::string_view run) {
    if (!stop.contains(run)) tokens.emplace_back(run);
  });
  return tokens;
}

std::vector<std::string> collect_unique_matches(std::string_view text, const UnicodeRegex& pattern) {
  std::set<std::string, std::less<>> found;
  pattern.for_each_match(text, [&](std::string_view match) {
    if (!found.contains(match)) found.emplace(match);
  });
  return {found.begin(), found.end()};
}

namespace {

// collect_unique_matches(text, email_pattern()) in linear time.
std::vector<std::string> unique_emails(std::string_view text) {
  std::set<std::string, std::less<>> found;
  email_pattern().for_each_match_by_runs(text, email_local_part(), [&](std::string_view match) {
    if (!found.contains(match)) found.emplace(match);
  });
  return {found.begin(), found.end()};
}

}  // namespace

nlohmann::json analyse_note_text(std::string_view text) {
  const std::uint64_t words = word_pattern().count_matches(text);
  return nlohmann::json{
      {"characters", std::uint64_t{count_scalar_values(text)}},
      {"dates", collect_unique_matches(text, date_pattern())},
      {"emails", unique_emails(text)},
      {"keywords", keywords_of(tokenize_text(text))},
      {"method", kMethodNote},
      {"reading_minutes", (words + kWordsPerMinute - 1) / kWordsPerMinute},
      {"sentences", std::uint64_t{count_sentences(text)}},
      {"words", words},
  };
}

}  // namespace tesmora::workspace::ml
