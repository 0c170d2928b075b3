#include "workspace/notes/note_search.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"

namespace tesmora::workspace {

namespace {

bool is_term_character(UChar32 c) {
  if (c < 0) return false;  // a byte that is not UTF-8
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Marks stay inside the word as the index's tokenizer keeps them: a letter
  // with a mark that has no precomposed form (q + U+0301) is still one term.
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
         type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

}  // namespace

std::string build_match_expression(std::string_view typed) {
  // The index holds the NFC form of the notes (see schema.cpp), so a term
  // typed with combining marks is composed first, giving the terms the
  // index made of the same word.
  const std::string normalised = unicode_nfc(typed);
  const std::string_view query = normalised;
  std::vector<std::string_view> terms;
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const auto length = static_cast<int32_t>(query.size());
  int32_t start = -1;  // start of the current term, -1 between terms
  for (int32_t i = 0; i < length && terms.size() < kMaxSearchTerms;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (is_term_character(c)) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      terms.push_back(query.substr(start, at - start));
      start = -1;
    }
  }
  if (start >= 0 && terms.size() < kMaxSearchTerms) terms.push_back(query.substr(start));

  std::string expression;
  for (const auto term : terms) {
    if (!expression.empty()) expression.append(" AND ");
    expression.append("\"").append(term).append("\"*");
  }
  return expression;
}

}  // namespace tesmora::workspace
