// A window-label glob: "*" matches any run of characters ("/" and the empty
// run included), "?" any one character; everything else matches itself,
// case-sensitively. Immutable; any thread may use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmora::desktop {

class LabelPattern {
 public:
  // The compiled pattern, or none when it holds a character class ("[") or
  // an escape ("\"), which this matcher does not support.
  static std::optional<LabelPattern> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

}  // namespace tesmora::desktop
