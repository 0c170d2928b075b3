// The full-text match expression built from what the user typed.
//
// The user's text never reaches FTS5 syntax: it is split into terms made
// only of alphanumeric characters and marks, and each term is quoted, so no operator,
// column filter, parenthesis or quote typed by the user has any meaning.
#pragma once

#include <string>
#include <string_view>

namespace tesmora::workspace {

// At most this many terms are searched; later ones are ignored.
inline constexpr std::size_t kMaxSearchTerms = 32;

// The expression for `query`:
//   0. bring it to Unicode NFC, the form the index holds;
//   1. split at every character that is not alphanumeric (an ASCII letter or
//      digit, or a non-ASCII character with the Unicode property Alphabetic
//      or of a Numeric category) nor a mark (Mn, Mc, Me), which the index's
//      tokenizer keeps inside a word; bytes that are not UTF-8 also split;
//   2. keep the first kMaxSearchTerms non-empty terms;
//   3. write each as a prefix phrase `"term"*` and join them with " AND ".
// Empty when the query holds no alphanumeric character.
std::string build_match_expression(std::string_view query);

}  // namespace tesmora::workspace
