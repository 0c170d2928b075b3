// Text statistics that need no language model: the content words ("tokens")
// of a text, which the note classifier counts too, and the analysis object
// of a text (word, character and sentence counts, reading time, keywords,
// e-mail addresses and dates).
//
// Everything here is pure: no store, no network, no failure. Any thread may
// call it. Texts are UTF-8 (JSON strings always are).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::ml {

class UnicodeRegex;

// The tokens of `text`, in order, duplicates kept: the text is lower-cased
// with the full Unicode mapping, every run of two or more letters (\p{L}) is
// a candidate, and the fixed Italian and English stop words are dropped.
// Digits, marks, underscores, apostrophes and hyphens end a run.
std::vector<std::string> tokenize_text(std::string_view text);

// The analysis object of `text`, keys in ascending order:
//   characters      Unicode scalar values;
//   dates, emails   distinct date-like and e-mail-like substrings, byte order;
//   keywords        at most 10 {"count", "word"}, most frequent tokens first,
//                   equal counts in byte order of the word;
//   method          a fixed Italian note: local counting, no generative model;
//   reading_minutes words / 200, rounded up;
//   sentences       non-blank pieces between ".", "!", "?" and line feeds;
//   words           matches of \b\w+\b (numbers count; "e-mail" counts two).
nlohmann::json analyse_note_text(std::string_view text);

// The distinct substrings of `text` that `pattern` matches, in ascending
// byte order.
std::vector<std::string> collect_unique_matches(std::string_view text, const UnicodeRegex& pattern);

}  // namespace tesmora::workspace::ml
