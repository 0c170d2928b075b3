/*
 * Holds a glob that compile has accepted and tests labels against it without changing it.
 */
#include "config/label_pattern.hpp"

namespace tesmora::desktop {

std::optional<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  if (pattern.find_first_of("[\\") != std::string_view::npos) return std::nullopt;
  return LabelPattern(std::string(pattern));
}

bool LabelPattern::matches(std::string_view label) const {
  // Greedy matching with one back-tracking point: the last "*" seen.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string::npos, star_label = 0;
  while (l < label.size()) {
    if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      star_label = l;
    } else if (star != std::string::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it:
      // "*ab" against "aab" fails at the second "a", restarts there and succeeds.
      p = star + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*') ++p;
  return p == pattern_.size();
}

}  // namespace tesmora::desktop
