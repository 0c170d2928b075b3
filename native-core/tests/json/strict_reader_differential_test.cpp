// The strict reader against nlohmann's own parser on generated documents
// without duplicate keys: both must give the same value with the same number
// kinds. Mutated texts check that the strict reader never accepts what
// nlohmann refuses.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::json {
namespace {

// Same structure, same kinds, same values.
bool identical(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !identical(value, b.at(key))) return false;
    }
    return true;
  }
  return a == b;
}

class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed) : random_(seed) {}

  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return random_() % n; }

  void space(std::string& out) {
    static constexpr std::string_view kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpaces[pick(std::size(kSpaces))];
  }

  void value(std::string& out, int depth) {
    switch (depth == 0 ? 5 + pick(2) : depth >= 6 ? pick(5) : pick(7)) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2: number(out); break;
      case 3:
      case 4: string(out, pick(12)); break;
      case 5: {
        out += '[';
        const std::size_t n = pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        const std::size_t n = pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          // Distinct keys: the index makes each one unique, escapes and all.
          std::string key = "k" + std::to_string(i);
          out += '"' + key;
          const std::size_t extra = pick(3);
          for (std::size_t j = 0; j < extra; ++j) character(out);
          out += '"';
          space(out);
          out += ':';
          space(out);
          value(out, depth + 1);
        }
        out += '}';
      }
    }
  }

  void number(std::string& out) {
    static constexpr std::string_view kNumbers[] = {
        "0", "-0", "1", "-1", "0.5", "-0.0", "1e0", "1E+2", "2.5e-3", "4294967295", "4294967296",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "18446744073709551615",
        "18446744073709551616", "123456789012345678901234567890", "1.7976931348623157e308", "5e-324"};
    if (pick(2)) {
      out += kNumbers[pick(std::size(kNumbers))];
    } else {
      const long long v = static_cast<long long>(random_()) - (1LL << 31);
      out += std::to_string(v);
      if (pick(3) == 0) out += "." + std::to_string(pick(1000));
      if (pick(4) == 0) out += "e" + std::to_string(static_cast<int>(pick(40)) - 20);
    }
  }

  void character(std::string& out) {
    switch (pick(8)) {
      case 0: out += "\\n"; break;
      case 1: out += "\\\""; break;
      case 2: out += "\\u00e9"; break;
      case 3: out += "\\ud83d\\ude00"; break;
      case 4: out += "\xc5\xbe"; break;          // ž in UTF-8
      case 5: out += "\xe2\x80\x99"; break;      // ’
      case 6: out += "\xf0\x9f\x98\x80"; break;  // 😀
      default: out += static_cast<char>('a' + pick(26));
    }
  }

  void string(std::string& out, std::size_t length) {
    out += '"';
    for (std::size_t i = 0; i < length; ++i) character(out);
    out += '"';
  }

  std::mt19937 random_;
};

TEST(StrictReaderDifferential, AgreesWithNlohmannOnGeneratedDocuments) {
  TextGenerator generator(0x7e5a0a);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = generator.document();
    SCOPED_TRACE(text);
    const nlohmann::json expected = nlohmann::json::parse(text);
    auto strict = parse_strict(text, 16);
    ASSERT_TRUE(strict.has_value()) << strict.error().reason;
    ASSERT_TRUE(identical(*strict, expected));
  }
}

TEST(StrictReaderDifferential, NeverAcceptsWhatNlohmannRefuses) {
  TextGenerator generator(20261216);
  std::mt19937 random(99);
  static constexpr char kBytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '-', '.', 'e', '0', ' ', 'x', '\x80', '\xed'};
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = generator.document();
    const std::size_t at = random() % (text.size() + 1);
    switch (random() % 3) {
      case 0: text.insert(at, 1, kBytes[random() % sizeof kBytes]); break;
      case 1: if (at < text.size()) text.erase(at, 1); break;
      default: if (at < text.size()) text[at] = kBytes[random() % sizeof kBytes];
    }
    SCOPED_TRACE(text);
    auto strict = parse_strict(text, 16);
    const nlohmann::json loose = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (loose.is_discarded()) {
      ++refused;
      EXPECT_FALSE(strict.has_value());
    } else if (strict.has_value()) {
      EXPECT_TRUE(identical(*strict, loose));
    }
  }
  // The mutations must reach the refusal paths, or this test shows nothing.
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace tesmora::json
