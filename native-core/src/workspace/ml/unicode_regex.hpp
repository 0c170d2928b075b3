// A fixed regular expression with Unicode semantics, matched against UTF-8
// text: \w, \d, \p{L} and the word boundary \b follow the Unicode
// definitions (ICU's), never ASCII ones, and matching is case-sensitive.
//
// A compiled pattern is immutable: any thread may match with it at the same
// time (each match runs on a matcher of its own).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tesmora::workspace::ml {

// One match: the whole matched text and each capture group in pattern
// order, all views into the matched text; a group that took no part in the
// match is empty (std::nullopt), unlike one that matched the empty text.
struct RegexMatch {
  std::string_view whole;
  std::vector<std::optional<std::string_view>> groups;
};

class UnicodeRegex {
 public:
  // Compiles `pattern`, a constant of the program. A pattern ICU refuses is
  // a programming error and ends the process.
  explicit UnicodeRegex(std::string_view pattern);
  ~UnicodeRegex();
  UnicodeRegex(const UnicodeRegex&) = delete;
  UnicodeRegex& operator=(const UnicodeRegex&) = delete;

  // Calls `on_match` with each non-overlapping match of `text`, left to
  // right, as a view into `text`. `text` should be valid UTF-8; an invalid
  // byte reads as U+FFFD and never lies inside a reported match boundary.
  void for_each_match(std::string_view text, const std::function<void(std::string_view)>& on_match) const;

  // The leftmost match in `text` with its capture groups, or nothing.
  std::optional<RegexMatch> first_match(std::string_view text) const;

  // The number of non-overlapping matches in `text`.
  std::size_t count_matches(std::string_view text) const;

  // The same matches as for_each_match, found in linear time for a pattern
  // that begins with `run`, a one-character class repeated ("[…]+"), followed
  // by a character outside that class. A backtracking search tries every
  // start inside a long run and rescans the run from each (quadratic time);
  // here every start inside one maximal run would succeed or fail alike, so
  // only the first start of each run (from where the search stands) is tried.
  void for_each_match_by_runs(std::string_view text, const UnicodeRegex& run,
                              const std::function<void(std::string_view)>& on_match) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tesmora::workspace::ml
