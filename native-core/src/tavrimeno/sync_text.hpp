// Texts from the service made safe for the places the sync engine puts them:
// identifiers checked before they enter a request path, any other text
// encoded as one path segment, and file-name parts made of plain characters.
#pragma once

#include <string>
#include <string_view>

namespace tesmora::tavrimeno {

// True for the 8-4-4-4-12 form of a UUID: exactly 36 bytes, "-" at bytes
// 8, 13, 18 and 23, an ASCII hexadecimal digit of either case elsewhere.
// Version and variant digits are not checked.
bool is_uuid_text(std::string_view text);

// `text` as one path segment of a request address: ASCII letters, digits,
// "-", "_" and "~" kept, every other byte (".", "/", "?", "#", "%", spaces,
// non-ASCII bytes) written as "%" and two upper-case hexadecimal digits.
// So no text, "." and ".." included, can leave its segment or add a query.
std::string encode_path_segment(std::string_view text);

// A text usable as the main part of a file name, never empty: the first 90
// characters of `text` (Unicode scalar values; a byte that is not UTF-8
// counts as one character), each ASCII letter, digit, "-", "." and "_" kept
// and every other character replaced by one "_"; "document" for an empty
// text.
std::string safe_file_stem(std::string_view text);

}  // namespace tesmora::tavrimeno
