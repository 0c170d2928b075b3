// The strict reader against nlohmann's own parser on generated documents
// without duplicate keys: both must give the same value with the same number
// kinds. Mutated texts check that the strict reader never accepts what
// nlohmann refuses. The reader's fast way against its slow way: the same
// value, the same stream and the same refusal for every text.
#include <random>

#include <fmt/core.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict_reader.hpp"

namespace tesmora::json {
namespace {

// Same structure, same kinds, same values.
bool identical(const nlohmann::json& a, const nlohmann::json& b) {
  // nlohmann's == compares numbers by value across kinds, so 1 and 1.0 would count as equal
  // without this check.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Equal sizes plus each key of a found in b mean the same set of keys; contains comes first
    // below because at throws on a missing key.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !identical(value, b.at(key))) return false;
    }
    return true;
  }
  return a == b;
}

// Builds random JSON text from a seed, so one seed gives the same sequence of documents. document
// starts a recursion through value, and the helpers append to the one output string. With
// with_repeated_keys off, the text is valid JSON without duplicate keys; with it on, keys may
// repeat. Turning with_minus_zero off keeps the bare -0 out, though -0.0 may still appear.
class TextGenerator {
 public:
  explicit TextGenerator(unsigned seed, bool with_minus_zero = true, bool with_repeated_keys = false)
      : random_(seed), with_minus_zero_(with_minus_zero), with_repeated_keys_(with_repeated_keys) {}

  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

 private:
  // Gives 0 to n-1, so n must not be 0. Each call advances random_, so an extra call anywhere
  // changes the text generated after it.
  std::size_t pick(std::size_t n) { return random_() % n; }

  void space(std::string& out) {
    static constexpr std::string_view kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += kSpaces[pick(std::size(kSpaces))];
  }

  void value(std::string& out, int depth) {
    // The root gets 5 or 6, an array or an object. From depth 6 on only 0 to 4 are drawn, all
    // scalars, so at most six levels of containers nest, well under the cap of 16 that the tests
    // against nlohmann use.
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
          std::string key = "k" + std::to_string(with_repeated_keys_ && pick(8) == 0 ? 0 : i);
          // In repeated mode about one key in eight takes index 0 whatever its place. It repeats
          // an earlier key only if the random characters added below agree too. None of those is a
          // digit once decoded, so k1 cannot grow into k12.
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
      const std::string_view number = kNumbers[pick(std::size(kNumbers))];
      out += !with_minus_zero_ && number == "-0" ? "0" : number;
    } else {
      // 32 random bits less 2^31 give -2147483648 to 2147483647. A fraction and an exponent from
      // -20 to 19 may follow, as in -17.250e-3.
      const long long v = static_cast<long long>(random_()) - (1LL << 31);
      out += std::to_string(v);
      if (pick(3) == 0) out += "." + std::to_string(pick(1000));
      if (pick(4) == 0) out += "e" + std::to_string(static_cast<int>(pick(40)) - 20);
    }
  }

  // Each choice is valid inside a JSON string by itself; the surrogate pair is added whole, since
  // half of it would be refused.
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
  bool with_minus_zero_;
  bool with_repeated_keys_;
};

TEST(StrictReaderDifferential, AgreesWithNlohmannOnGeneratedDocuments) {
  TextGenerator generator(0x7e5a0a);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = generator.document();
    SCOPED_TRACE(text);
    // Throws if the generator ever writes invalid JSON, so the text itself is checked as well.
    const nlohmann::json expected = nlohmann::json::parse(text);
    auto strict = parse_strict(text, 16);
    ASSERT_TRUE(strict.has_value()) << strict.error().reason;
    ASSERT_TRUE(identical(*strict, expected));
  }
}

// Changes one byte of a valid document and compares the verdicts. Only one direction is required:
// the strict reader may refuse more, a repeated key for one, and such cases pass without a check.
TEST(StrictReaderDifferential, NeverAcceptsWhatNlohmannRefuses) {
  TextGenerator generator(20261216);
  std::mt19937 random(99);
  static constexpr char kBytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '-', '.', 'e', '0', ' ', 'x', '\x80', '\xed'};
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = generator.document();
    // May equal the size: an insertion then appends, while erasing and replacing leave the text as
    // it is.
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

// What one read answered: the value (dumped, with its number kinds) or the
// refusal, and every element the sink saw.
struct Answer {
  std::string outcome;
  std::vector<std::string> streamed;
  // Compares the streamed elements in order too, so a reader that gives the right value but calls
  // the sink differently still fails.
  bool operator==(const Answer&) const = default;
};

// Lists the type number of each value, parents before children. dump() cannot show this: a signed
// and an unsigned 7 both print as 7.
std::string kinds(const nlohmann::json& value) {
  std::string out;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& v) {
    out += std::to_string(static_cast<int>(v.type()));
    if (v.is_structured()) {
      for (const auto& child : v) walk(child);
    }
  };
  walk(value);
  return out;
}

// Runs one read and records what it shows. The callable gets a sink pointer, or null for a plain
// read. The sink's replies depend only on its call count: false for the first and third, true for
// the second and fourth, an error at the fifth. Two readers that make the same calls therefore get
// the same replies.
template <class Read>
Answer answer(Read read, bool streamed) {
  Answer result;
  std::size_t calls = 0;
  const ListElementSink sink = [&](const ListElementPlace& place, nlohmann::json& element) -> ReadResult<bool> {
    result.streamed.push_back(fmt::format("{}/{}/{}/{}={}", place.in_object, place.key, place.position, place.index,
                                          element.dump()));
    // Take some elements, keep others, and refuse the fifth one.
    if (++calls == 5) return read_fail("the sink refused");
    return calls % 2 == 0;
  };
  auto read_value = read(streamed ? &sink : nullptr);
  result.outcome = read_value ? "value " + read_value->dump() + " kinds " + kinds(*read_value)
                              : "refused: " + read_value.error().reason;
  return result;
}

// Reads `text` both ways, plain and streamed, and requires the same answers.
void expect_same_answers(std::string_view text, std::size_t max_depth) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7f ? std::string(1, c) : fmt::format("\\x{:02x}", byte);
  }
  SCOPED_TRACE(fmt::format("text {} under depth {}", shown, max_depth));
  for (const bool streamed : {false, true}) {
    const Answer fast = answer(
        [&](const ListElementSink* sink) { return sink ? parse_strict_streaming(text, max_depth, *sink) : parse_strict(text, max_depth); },
        streamed);
    const Answer slow = answer([&](const ListElementSink* sink) { return parse_strict_slowly(text, max_depth, sink); }, streamed);
    EXPECT_EQ(fast, slow) << "streamed " << streamed;
  }
  // Read where it lies: the bytes past the end are garbage that would change
  // the answer if the reader took them for text (closing brackets, a quote,
  // more members, NUL and invalid UTF-8).
  std::string held(text);
  // The length is given because the literal holds a NUL, at which a plain conversion would stop.
  held += std::string("\"]}],1,{\"a\":0}]\0\xff", 17);
  while (held.size() < text.size() + kInPlaceSpareBytes) held += "]}\"";
  // Shrinking does not give up capacity, so the spare bytes stay behind the text; the next line
  // checks that enough are there.
  held.resize(text.size());
  ASSERT_GE(held.capacity() - held.size(), kInPlaceSpareBytes);
  const Answer in_place = answer(
      [&](const ListElementSink* sink) { return parse_strict_streaming_in_place(held, max_depth, *sink); }, true);
  // Reads text and not held, so the answer it sets cannot depend on the spare bytes.
  const Answer slow = answer([&](const ListElementSink* sink) { return parse_strict_slowly(text, max_depth, sink); }, true);
  EXPECT_EQ(in_place, slow) << "read in place";
}

TEST(StrictReaderTwoWays, AgreeOnTheTableOfCases) {
  // Texts with a NUL inside state their length, or they would end at it: {} followed by a NUL is
  // three bytes and must reach the readers as three.
  const std::string cases[] = {
      // Accepted texts.
      "[]", "{}", "0", "-0", "[-0]", "{\"a\":-0}", "-1", "1.0", "1e0", "-0.0", "1E+2", "2.5e-3", "5e-324",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "1e400", "-1e400", "1.7976931348623157e308", "true", "false", "null",
      "\"\"", " [1 , 2 ] ", "\t{\"a\" : [ \"\\ud83d\\ude00\", \"\\u00e9\\/\" ] }\r\n", "[\"\\u0000\"]",
      "{\"\":0}", "{\"a\":{\"a\":{\"a\":1}}}", "[[[[[]]]]]", "{\"date\":\"2026-01-05\",\"n\":[1,-0.5,-0e1]}",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "[\"-0\", -1]", "[0,1,-0]", "[0,[0,0]]", "[{\"a\":0},-0]",
      // Refused texts.
      R"({"a":1,"a":1})", R"([{"x":{"k":[],"k":null}}])", R"({"a\u0062":1,"ab":2})", "{} {}", "[1],", "true x",
      "\xEF\xBB\xBF{}", R"(["\ud800"])", R"(["\udc00x"])", R"(["\udc00\ud800"])", R"(["\ud800\u0041"])",
      "[\"\xff\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xe2\x82\"]",
      "[\"a\tb\"]", std::string("{}\0", 3), std::string("{}\0{}", 5), std::string("[\"a\0\"]", 6), "", " \n",
      "[1] // x", "[1]\f", "[1,]", "[,1]", "{\"a\" 1}", "{\"a\":1,}", "{1:1}", "[01]", "[1.]", "[.5]", "[+1]",
      "[-]", "[1e]", "[0x10]", "[tru]", "[nul]", "[NaN]", "[Infinity]", "['a']", "[\"\\x41\"]", "[\"\\u12\"]",
      "[\"abc", "[1", "{\"a\":", "]", "\"\\ud83d\\ude00", R"({"a":[1,2,{"b":1,"b":2}],"c":[1,2,3]})",
      R"([[1,2,3],[4,{"x":1,"x":2}]])", R"({"l":[1,2,3,4,5,6,7],"m":[8]})",
      R"({"l":[1,2,[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]})",
      // A rule broken before or after a `-0` that sends the text the slow way.
      R"([{"a":1,"a":2},-0])", R"([0,{"a":-0,"a":0}])", R"({"a":0,"b":[-0,[[[[1]]]]]})"};
  for (const auto& text : cases) {
    // Caps 0 to 4 cut off the nested rows at different points, and 127 is above the depth of every
    // row, so refusals for depth meet the other refusals in the same texts.
    for (const std::size_t cap : {0u, 1u, 2u, 4u, 127u}) expect_same_answers(text, cap);
  }
}

TEST(StrictReaderTwoWays, AgreeOnGeneratedDocumentsAndTheirMutations) {
  // Without `-0` most documents take the fast way; with it, the slow one.
  TextGenerator generator(0x51d, /*with_minus_zero=*/false, /*with_repeated_keys=*/true);
  TextGenerator with_minus_zero(0x2e0, /*with_minus_zero=*/true, /*with_repeated_keys=*/true);
  std::mt19937 random(7);
  static constexpr char kBytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '-', '.', 'e', '0', ' ', 'x', '\x80', '\xed'};
  for (int i = 0; i < 1500; ++i) {
    std::string text = (i % 4 == 3 ? with_minus_zero : generator).document();
    // Draws 1 to 7, while the generator nests up to six levels, so documents fall on both sides of
    // the cap.
    const std::size_t cap = 1 + random() % 7;
    expect_same_answers(text, cap);
    const std::size_t at = random() % (text.size() + 1);
    switch (random() % 3) {
      case 0: text.insert(at, 1, kBytes[random() % sizeof kBytes]); break;
      case 1: if (at < text.size()) text.erase(at, 1); break;
      default: if (at < text.size()) text[at] = kBytes[random() % sizeof kBytes];
    }
    expect_same_answers(text, cap);
  }
}

// Puts 0 to 11 random levels around an innermost [], which makes 1 to 12, and draws the cap from
// the same range. For an array and then an object inside it the text is [1,{"a":0,"k":[]}], three
// levels deep.
TEST(StrictReaderTwoWays, AgreeOnRandomNestingAroundTheCap) {
  std::mt19937 random(1216);
  for (int i = 0; i < 300; ++i) {
    std::string open;
    std::string close;
    const std::size_t depth = random() % 12;
    for (std::size_t level = 0; level < depth; ++level) {
      if (random() % 2) {
        open += "[1,";
        close = "]" + close;
      } else {
        open += "{\"a\":0,\"k\":";
        close = "}" + close;
      }
    }
    expect_same_answers(open + "[]" + close, 1 + random() % 12);
  }
}

TEST(StrictReaderTwoWays, AgreeOnEveryEscape) {
  std::vector<std::string> escapes = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\a", "\\x", "\\U0041",
                                      "\\u", "\\u004", "\\u00g0", "\\'", "\\ ", "\\0"};
  // Every \u form of a range of code units: ASCII, control characters,
  // two- and three-byte letters, both surrogate halves alone, in pairs and
  // reversed, in both cases of hex digits.
  for (unsigned unit = 0; unit < 0x10000; unit += (unit < 0x100 ? 1 : 0x3f)) escapes.push_back(fmt::format("\\u{:04x}", unit));
  // The first, the last and one middle high half, each with true low halves and with two units
  // that are not: 0x0041 and another high half.
  for (const unsigned high : {0xd800u, 0xdbffu, 0xd83du}) {
    for (const unsigned low : {0xdc00u, 0xdfffu, 0xde00u, 0x0041u, 0xd800u}) {
      escapes.push_back(fmt::format("\\u{:04x}\\u{:04x}", high, low));
      escapes.push_back(fmt::format("\\u{:04X}\\u{:04X}", high, low));
      escapes.push_back(fmt::format("\\u{:04x}\\u{:04x}", low, high));
    }
    escapes.push_back(fmt::format("\\u{:04x}\\n", high));
  }
  for (const auto& escape : escapes) {
    // Once alone in its string, then in a key and between letters, where the text around it has to
    // survive.
    expect_same_answers("[\"" + escape + "\"]", 4);
    expect_same_answers("{\"k" + escape + "\":[\"x" + escape + "y\"]}", 4);
  }
}

TEST(StrictReaderTwoWays, AgreeOnInvalidUtf8AtEveryPosition) {
  const std::string text = "{\"na\xc5\xbe\":[\"\xe2\x80\x99\",\"\xf0\x9f\x98\x80x\",1.5,-2,true],\"z\":{\"\xc3\xa9\":null}}";
  // If the base text were refused, the changed ones could all agree on that without touching the
  // UTF-8 rules.
  ASSERT_TRUE(parse_strict(text, 8).has_value());
  // Continuation bytes, lead bytes of two, three and four-byte forms, and 0xc0, 0xc1, 0xf5 and
  // 0xff, which no valid UTF-8 holds.
  static constexpr char kBad[] = {'\x80', '\xbf', '\xc0', '\xc1', '\xc3', '\xe0', '\xed', '\xf0', '\xf4', '\xf5', '\xff'};
  // Runs to the size itself, so that a byte is also inserted after the end and the last cut is the
  // whole text.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    for (const char bad : kBad) {
      std::string replaced = text;
      if (at < text.size()) {
        replaced[at] = bad;
        expect_same_answers(replaced, 8);
      }
      std::string inserted = text;
      inserted.insert(at, 1, bad);
      expect_same_answers(inserted, 8);
    }
    // Cut short: a multi-byte letter loses its tail at the end of the text.
    expect_same_answers(text.substr(0, at), 8);
  }
}

}  // namespace
}  // namespace tesmora::json
