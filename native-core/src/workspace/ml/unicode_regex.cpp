#include "workspace/ml/unicode_regex.hpp"

#include <cstdlib>
#include <string>

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace tesmora::workspace::ml {

struct UnicodeRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

UnicodeRegex::UnicodeRegex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  compiled_->pattern.reset(icu::RegexPattern::compile(source, 0, where, status));
  if (U_FAILURE(status) || !compiled_->pattern) std::abort();
}

UnicodeRegex::~UnicodeRegex() = default;

namespace {

// The UTF-8 bytes of a text read in place through a UText, so that match
// positions are byte offsets into the text and no UTF-16 copy is made.
class Utf8Input {
 public:
  explicit Utf8Input(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) text_ = nullptr;
  }
  ~Utf8Input() {
    if (text_ != nullptr) utext_close(text_);
  }
  Utf8Input(const Utf8Input&) = delete;
  Utf8Input& operator=(const Utf8Input&) = delete;
  UText* get() const { return text_; }

 private:
  UText* text_ = nullptr;
};

// A matcher of `pattern` over `input`, or null when ICU cannot make one
// (out of memory). Its backtracking stack may grow without limit: ICU's
// default limit would end a match early on a long text and silently lose it.
std::unique_ptr<icu::RegexMatcher> matcher_over(const icu::RegexPattern& pattern, const Utf8Input& input) {
  if (input.get() == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) return nullptr;
  matcher->reset(input.get());
  matcher->setStackLimit(0, status);
  return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

std::string_view slice(std::string_view text, int64_t start, int64_t end) {
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

void UnicodeRegex::for_each_match(std::string_view text,
                                  const std::function<void(std::string_view)>& on_match) const {
  const Utf8Input input(text);
  auto matcher = matcher_over(*compiled_->pattern, input);
  if (!matcher) return;
  UErrorCode status = U_ZERO_ERROR;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int64_t start = matcher->start64(status);
    const int64_t end = matcher->end64(status);
    if (U_FAILURE(status)) return;
    on_match(slice(text, start, end));
  }
}

void UnicodeRegex::for_each_match_by_runs(std::string_view text, const UnicodeRegex& run,
                                          const std::function<void(std::string_view)>& on_match) const {
  const Utf8Input input(text);
  auto runs = matcher_over(*run.compiled_->pattern, input);
  auto whole = matcher_over(*compiled_->pattern, input);
  if (!runs || !whole) return;
  const auto length = static_cast<int64_t>(text.size());
  int64_t position = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The next run from `position` on (cut at `position` when it is inside
  // one: a match may start where the previous one ended).
  while (position < length && runs->find(position, status) && U_SUCCESS(status)) {
    const int64_t run_start = runs->start64(status);
    const int64_t run_end = runs->end64(status);
    whole->region(run_start, length, run_start, status);
    if (U_FAILURE(status)) return;
    if (whole->lookingAt(status) && U_SUCCESS(status)) {
      const int64_t end = whole->end64(status);
      if (U_FAILURE(status)) return;
      on_match(slice(text, run_start, end));
      position = end;
    } else {
      if (U_FAILURE(status)) return;
      position = run_end;
    }
  }
}

std::optional<RegexMatch> UnicodeRegex::first_match(std::string_view text) const {
  const Utf8Input input(text);
  auto matcher = matcher_over(*compiled_->pattern, input);
  if (!matcher) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  const int64_t start = matcher->start64(status);
  const int64_t end = matcher->end64(status);
  if (U_FAILURE(status)) return std::nullopt;
  RegexMatch match;
  match.whole = slice(text, start, end);
  const int32_t groups = matcher->groupCount();
  match.groups.reserve(static_cast<std::size_t>(groups));
  for (int32_t group = 1; group <= groups; ++group) {
    const int64_t group_start = matcher->start64(group, status);
    const int64_t group_end = matcher->end64(group, status);
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports -1 for a group that did not take part in the match.
    match.groups.push_back(group_start < 0 ? std::nullopt
                                           : std::optional<std::string_view>(slice(text, group_start, group_end)));
  }
  return match;
}

std::size_t UnicodeRegex::count_matches(std::string_view text) const {
  std::size_t count = 0;
  for_each_match(text, [&count](std::string_view) { ++count; });
  return count;
}

}  // namespace tesmora::workspace::ml
