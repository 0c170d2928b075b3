// Unicode text measures shared by every area: input limits are counted in
// Unicode scalar values after trimming Unicode white space, never in bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmora {

// `text` without the characters of the Unicode White_Space property at both
// ends. `text` must be valid UTF-8 (JSON strings always are).
std::string_view trim_unicode_whitespace(std::string_view text);

// True when `text` holds a character of the Unicode White_Space property.
// `text` must be valid UTF-8.
bool contains_unicode_whitespace(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 `text`.
std::size_t count_scalar_values(std::string_view text);

// The longest prefix of `text` holding at most `max_scalars` scalar values.
std::string_view truncate_scalar_values(std::string_view text, std::size_t max_scalars);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `bytes` as well-formed UTF-8: each ill-formed sequence (its maximal
// subpart) becomes U+FFFD; well-formed text comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// The bytes of `path` as to_utf8_lossy gives them: how a path, which is
// bytes here, is written into replies and stored rows.
std::string path_text(const std::filesystem::path& path);

// `text` with the ASCII letters A-Z lower-cased; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// `text` with the full, locale-independent (root) Unicode lower-case
// mapping, in which one character may become several ("İ" becomes "i̇").
// Lowering never fails on valid UTF-8; should ICU refuse anyway, the text
// is returned unchanged.
std::string unicode_lowercase(std::string_view text);

// `text` in Unicode Normalization Form C (canonical composition), so a
// character typed precomposed ("ú") and the same character written as a
// base letter and a combining mark ("u" + U+0301) become the same bytes.
// Text already in NFC comes back unchanged without being copied through
// the normaliser. `text` must be valid UTF-8; should ICU refuse anyway, the
// text is returned unchanged.
std::string unicode_nfc(std::string_view text);

// Appends the UTF-8 form of `scalar`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// True when `text` holds a C0 or C1 control character: U+0000 to U+001F,
// U+007F, or U+0080 to U+009F (two bytes in UTF-8, C2 80 to C2 9F). Other
// bytes are left to the caller's UTF-8 checks.
bool has_control_character(std::string_view text);

// True when `text` holds a bidirectional formatting character, which can
// make a name read otherwise than it is stored (U+202E turns the rest of
// a line around): U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069. `text` is taken as UTF-8; other bytes do not count.
bool has_bidi_control(std::string_view text);

// ASCII classes of one byte, whatever the locale: 0-9; A-Z and a-z.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// 0-9, a-f or A-F.
inline bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// An ASCII letter or digit, "-" or "_" (the bytes of an id that may stand
// in an address unescaped).
inline bool is_ascii_id_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; }

// The value 0 to 15 of the hexadecimal digit `c` (either case); -1 for any
// other byte.
int hex_digit_value(char c);

}  // namespace tesmora
