// The WHATWG basic URL parser (https://url.spec.whatwg.org/), restricted to
// the schemes of url.hpp. The state machine below follows the standard's
// states one for one, with the states of the file scheme and of the state
// override (the setters) left out, so each state can be read side by side
// with the standard's text.
//
// The input is UTF-8 and the machine walks it byte by byte. That is exact:
// every decision of the standard is taken on ASCII code points, and every
// non-ASCII code point is in each percent-encode set, so encoding its UTF-8
// bytes one at a time gives the standard's result.
//
// The percent-encode sets are those of the parser Node.js 20 ships (ada
// 2.9): the path set holds "?", "`", "{" and "}" beyond the query set, "^"
// is not in it, and an opaque path keeps its spaces.
#include "core/url.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/uidna.h>

#include "core/split.hpp"
#include "core/text.hpp"

namespace tesmora {
namespace {

// Lies outside 0..255, so the end of input can't be confused with a byte. Both at() helpers widen
// bytes through unsigned char, or 0xff could turn into -1.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a hex digit, which callers test with is_ascii_hex first. Setting bit 0x20 folds upper case
// onto lower: 'A' (0x41) becomes 'a' (0x61) and gives 10.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool contains(std::string_view set, int c) {
  return c >= 0 && c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// The percent-encode sets, on one byte.
bool in_c0_control_set(int b) { return b < 0x20 || b > 0x7e; }
bool in_fragment_set(int b) { return in_c0_control_set(b) || contains(" \"<>`", b); }
// The sets build on one another: query extends the C0 set, path extends query and userinfo extends
// path, so a character added here is also encoded in paths and credentials.
bool in_query_set(int b) { return in_c0_control_set(b) || contains(" \"#<>", b); }
bool in_special_query_set(int b) { return in_query_set(b) || b == '\''; }
bool in_path_set(int b) { return in_query_set(b) || contains("?`{}", b); }
bool in_userinfo_set(int b) { return in_path_set(b) || contains("/:;=@[\\]^|", b); }

// Encodes one byte, or copies it when in_set declines. No set holds '%', so an escape already in
// the input passes unchanged: "%20" stays "%20" rather than becoming "%2520".
void percent_encode(std::string& out, unsigned char b, bool (*in_set)(int)) {
  if (in_set(b)) {
    out += fmt::format("%{:02X}", b);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "%zz" and a trailing "%4"
    // survive. "%41" gives 4 * 16 + 1 = 65, 'A'.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }
bool is_supported_scheme(std::string_view scheme) {
  return is_special_scheme(scheme) || scheme == "tesmora" || scheme == "tesmora-module";
}

// ---- hosts ------------------------------------------------------------------

bool is_forbidden_host_code_point(int c) {
  // NUL is tested apart because a string_view made from a literal stops before its terminator, so
  // contains would not find it.
  return c == 0 || contains("\t\n\r #/:<>?@[\\]^|", c);
}
bool is_forbidden_domain_code_point(int c) {
  return is_forbidden_host_code_point(c) || (c >= 0 && c <= 0x1f) || c == '%' || c == 0x7f;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Fills eight 16-bit pieces from the text between the brackets. `compress` remembers the piece
// index where "::" stood; pieces read after it are stored right behind it and moved to the end
// once their count is known. Malformed text gives none.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // Eight pieces are already accounted for; another would index past the array.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // A dot shows that the hex digits just read were the first number of a dotted IPv4 tail, so
    // the pointer goes back over them and they are read again in base 10.
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // One colon separates pieces, so it can't end the text: "1:" fails here, while the second
      // colon of "1::" is left for the next round.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end by swapping them with zeros. For "::1", compress
    // is 1 and piece_index 2, so one swap exchanges address[7] with address[1].
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below keeps
  // the earlier of two equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The standard's IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
// Values beyond 2^32 saturate, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" does not end up here, as both prefixes need two
  // characters.
  if (input.empty()) return 0;
  // Capping at each step keeps the product within 64 bits however long the number is. The cap lies
  // above 2^32, so the range checks of parse_ipv4 refuse it in any position.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = std::min(kSaturated, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Decides whether parse_host must read the domain as IPv4. One trailing dot is ignored, so
// "1.2.3.4." still counts, and only the last label matters: "a.b.7" goes to parse_ipv4 and fails
// there.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_text(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // An all-digit label counts even when it is no valid number: "09" is bad octal, yet has to reach
  // parse_ipv4 to be refused instead of passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_text(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave: with two parts its limit is 1 << 24,
  // with four 1 << 8. So "127.1" gives 1 + (127 << 24), printed as 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xff, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff,
                     ipv4 & 0xff);
}

// UTS #46 ToASCII with the standard's options: CheckBidi and CheckJoiners
// on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off (so the
// hyphen and length findings of ICU are not failures here); nontransitional.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
  // Opened once, on the first call that needs it, and kept for the life of the process; C++ makes
  // this initialisation thread-safe. If opening failed, each later call gives none too.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  if (idna == nullptr) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain without a Punycode label only needs lower-casing; UTS #46
  // would do the same, and ICU is spared.
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode_label = false;
  // An ASCII label that begins with "xn--" in either case still goes to ICU, which checks the
  // encoded form; lower-casing alone would accept bad Punycode.
  for (auto label : split_text(domain, '.')) {
    if (label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--") punycode_label = true;
  }
  if (ascii && !punycode_label) return ascii_lowercase(domain);
  auto result = idna_to_ascii(domain);
  // Mapping can remove every character, for instance when the domain is a lone soft hyphen, and
  // such an empty result is refused.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    percent_encode(out, static_cast<unsigned char>(c), in_c0_control_set);
  }
  return out;
}

// Brackets mean IPv6 under every scheme. Otherwise a non-special host stays opaque, while a
// special one is decoded, mapped to ASCII, screened and tested for IPv4, in that order, since each
// step can expose what the next one must see.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  const std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // Comes after decoding and mapping, so "a%2Fb", which decodes to "a/b", is refused.
  for (char ch : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

// ---- the state machine ------------------------------------------------------

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_lowercase(s) == "%2e"; }
bool is_double_dot_segment(std::string_view s) {
  const auto lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Drops leading and trailing C0 controls and spaces, then every tab and line
// break.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  }
  return out;
}

// Holds one parse: run() moves the result out, so an object serves for a single call. The states
// pass data on through url_ and buffer_. A state that wants the next one to see the same byte
// steps pointer_ back, since the loop in run() advances it each round.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!step()) return fail(invalid_url());
      // Tested after step(), so kEof is handed to the state machine too. When a state steps back
      // from the end, pointer_ is size - 1 here and the loop goes round again, giving kEof to the
      // new state.
      if (pointer_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  int c() const { return at(pointer_); }
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size())
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The remaining text after c starts with `prefix`.
  bool remaining_starts_with(std::string_view prefix) const {
    const auto from = static_cast<std::size_t>(pointer_ + 1);
    // The length test comes first because substr throws when its start is past the end, as it is
    // when c is kEof.
    return from <= input_.size() && std::string_view(input_).substr(from).starts_with(prefix);
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool is_slash_or_special_backslash(int ch) const {
    return ch == '/' || (special() && ch == '\\');
  }
  void shorten_path() {
    // At the root there is nothing to drop, so "/../a" comes out as "/a".
    if (!url_.path.empty()) url_.path.pop_back();
  }
  // An empty query (fragment) that the next bytes fill.
  void begin_query() {
    url_.query = "";
    state_ = State::kQuery;
  }
  void begin_fragment() {
    url_.fragment = "";
    state_ = State::kFragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // One run of the state machine on c; false on failure.
  bool step() {
    const int ch = c();
    switch (state_) {
      case State::kSchemeStart:
        return on_scheme_start(ch);
      case State::kScheme:
        return on_scheme(ch);
      case State::kNoScheme:
        return on_no_scheme(ch);
      case State::kSpecialRelativeOrAuthority:
        return on_special_relative_or_authority(ch);
      case State::kPathOrAuthority:
        return on_path_or_authority(ch);
      case State::kRelative:
        return on_relative(ch);
      case State::kRelativeSlash:
        return on_relative_slash(ch);
      case State::kSpecialAuthoritySlashes:
        return on_special_authority_slashes(ch);
      case State::kSpecialAuthorityIgnoreSlashes:
        return on_special_authority_ignore_slashes(ch);
      case State::kAuthority:
        return on_authority(ch);
      case State::kHost:
        return on_host(ch);
      case State::kPort:
        return on_port(ch);
      case State::kPathStart:
        return on_path_start(ch);
      case State::kPath:
        return on_path(ch);
      case State::kOpaquePath:
        return on_opaque_path(ch);
      case State::kQuery:
        return on_query(ch);
      case State::kFragment:
        return on_fragment(ch);
    }
    return false;
  }

  // One function per state: each handles `ch` (the byte at pointer_, or
  // kEof), may move pointer_ back or ahead, and answers false when the input
  // is no URL.
  bool on_scheme_start(int ch) {
    if (is_ascii_alpha(ch)) {
      buffer_.push_back(ascii_lower(static_cast<char>(ch)));
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      --pointer_;
    }
    return true;
  }

  bool on_scheme(int ch) {
    if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
      buffer_.push_back(ascii_lower(static_cast<char>(ch)));
    } else if (ch == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (!is_supported_scheme(url_.scheme)) return false;
      if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (special()) {
        state_ = State::kSpecialAuthoritySlashes;
      } else if (remaining_starts_with("/")) {
        state_ = State::kPathOrAuthority;
        ++pointer_;
      } else {
        url_.opaque_path = "";
        state_ = State::kOpaquePath;
      }
    } else {
      // No scheme after all, as in "a/b": the collected letters are thrown away and the text is
      // read again as a relative reference.
      buffer_.clear();
      state_ = State::kNoScheme;
      pointer_ = -1;  // start over from the first byte
    }
    return true;
  }

  bool on_no_scheme(int ch) {
    // The relative states read base_ unchecked, so a null base has to stop here; the other way to
    // them, in on_scheme, tests base_ itself.
    if (base_ == nullptr || (base_->opaque_path && ch != '#')) return false;
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      begin_fragment();
    } else {
      state_ = State::kRelative;
      --pointer_;
    }
    return true;
  }

  bool on_special_relative_or_authority(int ch) {
    if (ch == '/' && remaining_starts_with("/")) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kRelative;
      --pointer_;
    }
    return true;
  }

  bool on_path_or_authority(int ch) {
    if (ch == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool on_relative(int ch) {
    // Set first because special() reads url_.scheme and decides whether a backslash counts as a
    // slash.
    url_.scheme = base_->scheme;
    if (ch == '/' || (special() && ch == '\\')) {
      state_ = State::kRelativeSlash;
    } else {
      copy_authority_from_base();
      url_.path = base_->path;
      url_.query = base_->query;
      if (ch == '?') {
        begin_query();
      } else if (ch == '#') {
        begin_fragment();
      } else if (ch != kEof) {
        url_.query.reset();
        shorten_path();
        state_ = State::kPath;
        --pointer_;
      }
    }
    return true;
  }

  bool on_relative_slash(int ch) {
    if (special() && (ch == '/' || ch == '\\')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (ch == '/') {
      state_ = State::kAuthority;
    } else {
      copy_authority_from_base();
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool on_special_authority_slashes(int ch) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    if (ch == '/' && remaining_starts_with("/")) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  bool on_special_authority_ignore_slashes(int ch) {
    if (ch != '/' && ch != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    return true;
  }

  bool on_authority(int ch) {
    if (ch == '@') {
      // An earlier '@' belonged to the credentials after all. In "a@b@h" the second one turns the
      // buffer into "%40b", so the username becomes "a%40b".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // The first ':' ends the username; later ones are part of the password and become %3A. The
        // flag is a member so that it holds across several '@'.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username,
                       static_cast<unsigned char>(b), in_userinfo_set);
      }
      buffer_.clear();
    } else if (ch == kEof || ch == '?' || ch == '#' || is_slash_or_special_backslash(ch)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_.push_back(static_cast<char>(ch));
    }
    return true;
  }

  bool on_host(int ch) {
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto host = parse_host(buffer_, special());
      if (!host) return false;
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::kPort;
    } else if (ch == kEof || ch == '?' || ch == '#' || is_slash_or_special_backslash(ch)) {
      --pointer_;
      if (special() && buffer_.empty()) return false;
      auto host = parse_host(buffer_, special());
      if (!host) return false;
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::kPathStart;
    } else {
      if (ch == '[') inside_brackets_ = true;
      if (ch == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(ch));
    }
    return true;
  }

  bool on_port(int ch) {
    if (is_ascii_digit(ch)) {
      buffer_.push_back(static_cast<char>(ch));
    } else if (ch == kEof || ch == '?' || ch == '#' || is_slash_or_special_backslash(ch)) {
      if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (char d : buffer_) {
          port = port * 10 + static_cast<std::uint32_t>(d - '0');
          // Checked per digit, so a long run of digits can't overflow 32 bits. 65536 is refused,
          // while leading zeros do not matter.
          if (port > 65535) return false;
        }
        if (default_port(url_.scheme) == port) {
          url_.port.reset();
        } else {
          url_.port = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
      }
      state_ = State::kPathStart;
      --pointer_;
    } else {
      return false;
    }
    return true;
  }

  bool on_path_start(int ch) {
    if (special()) {
      state_ = State::kPath;
      if (ch != '/' && ch != '\\') --pointer_;
    } else if (ch == '?') {
      begin_query();
    } else if (ch == '#') {
      begin_fragment();
    } else if (ch != kEof) {
      state_ = State::kPath;
      if (ch != '/') --pointer_;
    }
    return true;
  }

  bool on_path(int ch) {
    if (ch == kEof || is_slash_or_special_backslash(ch) || ch == '?' || ch == '#') {
      const bool slash = is_slash_or_special_backslash(ch);
      // ".." drops the previous segment. If it ends the path, an empty segment stands for the
      // trailing slash: "/a/b/.." becomes {"a", ""}, written "/a/", while "/a/b/../c" becomes
      // "/a/c".
      if (is_double_dot_segment(buffer_)) {
        shorten_path();
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot_segment(buffer_)) {
        if (!slash) url_.path.emplace_back();
      } else {
        url_.path.push_back(buffer_);
      }
      buffer_.clear();
      if (ch == '?') {
        begin_query();
      } else if (ch == '#') {
        begin_fragment();
      }
    } else {
      // '%' is left alone here, so the dot-segment tests above still recognise "%2e".
      percent_encode(buffer_, static_cast<unsigned char>(ch), in_path_set);
    }
    return true;
  }

  bool on_opaque_path(int ch) {
    if (ch == '?') {
      begin_query();
    } else if (ch == '#') {
      begin_fragment();
    } else if (ch != kEof) {
      percent_encode(*url_.opaque_path, static_cast<unsigned char>(ch), in_c0_control_set);
    }
    return true;
  }

  bool on_query(int ch) {
    if (ch == '#' || ch == kEof) {
      const auto in_set = special() ? in_special_query_set : in_query_set;
      for (char b : buffer_) percent_encode(*url_.query, static_cast<unsigned char>(b), in_set);
      buffer_.clear();
      if (ch == '#') {
        begin_fragment();
      }
    } else {
      buffer_.push_back(static_cast<char>(ch));
    }
    return true;
  }

  bool on_fragment(int ch) {
    if (ch != kEof) percent_encode(*url_.fragment, static_cast<unsigned char>(ch), in_fragment_set);
    return true;
  }
  const std::string input_;
  // Not owned; it has to outlive run(). Null when there is nothing to resolve against.
  const Url* const base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  // Text collected for the current part: scheme, credentials, host, port, path segment or query.
  // It is emptied before the next part starts, or old bytes would run into it.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> parse(std::string_view input, const Url* base) {
  if (!is_valid_utf8(input)) return fail(invalid_url());
  return Parser(preprocess(input), base).run();
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// An empty segment list gives "", while a list with one empty segment gives "/".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  // Without a host, a path starting with an empty segment would read back as
  // "//authority": "/." keeps it a path.
  if (!host && !opaque_path && path.size() > 1 && path.front().empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  return a.special() && b.special() && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<Url> parse_url(std::string_view input) { return parse(input, nullptr); }

Result<Url> parse_url(std::string_view input, const Url& base) { return parse(input, &base); }

}  // namespace tesmora
