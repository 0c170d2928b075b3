#include "core/url.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace tesmora {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::TempDir;

TEST(Url, NormalisesSpecialUrls) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"HTTP://User:Pa%20ss@EXAMPLE.com:80/a/./b/../c", "http://User:Pa%20ss@example.com/a/c"},
      {"https://h:443/x", "https://h/x"},
      {"https://h:0443/x", "https://h/x"},
      {"http://h:8080", "http://h:8080/"},
      {"http://h/%2e%2E/x/%2e/y/.%2E", "http://h/x/"},
      {"http:\\\\h\\a\\..\\b", "http://h/b"},
      {"  http://h/a\tb\n  ", "http://h/ab"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8/", "http://[::1]:8/"},
      {"http://bücher.de/ä?ä#ä", "http://xn--bcher-kva.de/%C3%A4?%C3%A4#%C3%A4"},
      {"http://h/?'a b'", "http://h/?%27a%20b%27"},
      {"http://h/?#", "http://h/?#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_THAT(url, Succeeds());
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(Url, KeepsOurSchemesOpaqueHostAndBackslash) {
  auto url = parse_url("tesmora://LocalHost/a\\b/../c?'x'");
  ASSERT_THAT(url, Succeeds());
  EXPECT_EQ(url->host, "LocalHost");
  EXPECT_EQ(url->pathname(), "/c");
  EXPECT_EQ(url->query, "'x'");

  auto opaque = parse_url("tesmora:a/../b");
  ASSERT_THAT(opaque, Succeeds());
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->opaque_path, "a/../b");
}

TEST(Url, RefusesWhatTheStandardRefusesAndOtherSchemes) {
  const char* const cases[] = {
      "",         "h/x",           "http://",        "http://u@/",    "http://h:65536/",
      "http://h:8a/", "http://[::1/", "http://a%zz/",   "http://a b/",   "http://1.2.3.256/",
      "ws://h/",  "file:///etc",   "mailto:a@b",     "javascript:1",  "http://xn--a.com/",
      "http://h/\xff",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    EXPECT_THAT(parse_url(input), FailsWith("invalid_url"));
  }
}

TEST(Url, ResolvesReferencesAgainstABase) {
  auto base = parse_url("https://feeds.example:8443/pohoda/latest.json?x#y");
  ASSERT_THAT(base, Succeeds());
  struct Case {
    const char* reference;
    const char* href;
  };
  const Case cases[] = {
      {"pkg-1.2.3.zip", "https://feeds.example:8443/pohoda/pkg-1.2.3.zip"},
      {"../../../a", "https://feeds.example:8443/a"},
      {"?q", "https://feeds.example:8443/pohoda/latest.json?q"},
      {"//other/p", "https://other/p"},
      {"https:rel", "https://feeds.example:8443/pohoda/rel"},
      {"http:rel", "http://rel/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto url = parse_url(c.reference, *base);
    ASSERT_THAT(url, Succeeds());
    EXPECT_EQ(url->href(), c.href);
  }
  auto opaque = parse_url("tesmora:text");
  ASSERT_THAT(opaque, Succeeds());
  EXPECT_THAT(parse_url("x", *opaque), FailsWith("invalid_url"));
  EXPECT_EQ(parse_url("#f", *opaque)->href(), "tesmora:text#f");
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  const auto a = *parse_url("https://h/a");
  EXPECT_TRUE(same_origin(a, *parse_url("https://H:443/b")));
  EXPECT_FALSE(same_origin(a, *parse_url("http://h/a")));
  EXPECT_FALSE(same_origin(a, *parse_url("https://h:444/a")));
  EXPECT_FALSE(same_origin(a, *parse_url("https://h.example/a")));
  const auto t = *parse_url("tesmora://h/a");
  EXPECT_FALSE(same_origin(t, t));
}

// ---- differential test against Node's URL ------------------------------------

// Prints, for each {input, base} of the file named by argv[2], the parts of
// `new URL(input, base)` or null when it throws.
constexpr const char* kNodeScript = R"(
const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const out = cases.map(({input, base}) => {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    return {href: u.href, protocol: u.protocol, username: u.username, password: u.password,
            hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
            hash: u.hash};
  } catch (e) {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
)";


// Inputs built from the pieces where URL parsers tend to differ: scheme case
// and slashes, user info, every host form, ports, dot segments in their
// encoded spellings, backslashes, characters of each percent-encode set,
// white space and controls, and references against several bases.
class TrickyUrls {
 public:
  explicit TrickyUrls(std::uint32_t seed) : rng_(seed) {}

  template <std::size_t N>
  std::string pick(const char* const (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

  std::string path() {
    static const char* const kSegments[] = {
        "a", "B", ".", "..", "%2e", "%2E", ".%2e", "%2e.", "%2E%2e", "...", "..a", "a..", "%2f",
        "a b", "ä", "^", "`", "{}", "|", "\"<>", "%", "%zz", "", "c:", "C|", "a;b", "@", "~",
        "%252e", "'", "\x7f", "☃"};
    static const char* const kSeparators[] = {"/", "/", "/", "\\", "//"};
    std::string out;
    const int count = std::uniform_int_distribution<int>(0, 5)(rng_);
    for (int i = 0; i < count; ++i) out += pick(kSeparators) + pick(kSegments);
    return out;
  }

  std::string tail() {
    static const char* const kQueries[] = {"", "", "?", "?a=b", "?'x'", "?a b", "?\"<>", "?ä",
                                           "?a?b", "?%zz", "?`{}", "?\\"};
    static const char* const kFragments[] = {"", "", "#", "#x", "#a b", "#`<>\"", "#ä", "#a#b",
                                             "#%zz", "#{}"};
    return pick(kQueries) + pick(kFragments);
  }

  std::string absolute() {
    static const char* const kSchemes[] = {
        "http", "HTTP", "https", "hTTps", "tesmora", "TESMORA", "tesmora-module", "Tesmora-Module",
        "ws", "file", "mailto", "h ttp", "1http", ""};
    static const char* const kSeparators[] = {"://", "://", "://", ":", ":/", ":\\\\", ":\\/",
                                              ":///", ":////", "://\\", ": //"};
    static const char* const kUserInfo[] = {"", "", "", "", "user@", "u:p@", ":@", "@", "a@b@",
                                            "us er:pa:ss@", "%41:%zz@", "ü:é@", "a;b=c@",
                                            "x[y]^|@", "u:@", "a/b@"};
    static const char* const kHosts[] = {
        "example.com", "EXAMPLE.COM", "Ex%41mple.com", "127.0.0.1", "0x7f.0.0.1", "0177.1",
        "2130706433", "4294967295", "4294967296", "1.2.3.4.5", "1.2.3.256", "0x", "09", "1.2.3.08",
        "a.0x1g", "1.2.3.", "[::1]", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]",
        "[1:2:3:4:5:6:7:8]", "[1::2::3]", "[::1", "[fe80::1%25eth0]", "[1:0:0:2::3:0]",
        "[0:0:1:0:0:1:0:0]", "[::1.2.3]", "[1:2:3:4:5:6:7::]", "[A:B::C]", "localhost",
        "LocalHost.", "a..b", "..", "exa mple", "a<b", "a%20b", "a%2Fb", "bücher.de", "BÜCHER.de",
        "ＥＸＡＭＰＬＥ.com", "xn--bcher-kva.de", "XN--BCHER-KVA.DE", "xn--a.com", "a_b.c",
        "-a.b-", "", "a%00b", "%e2%98%83.com", "☃.com", "a\u00adb.com", "exa%mple", "a^b", "a|b",
        "münchen\u3002de", "a%2eb", "%30x7f.1", "1.0x100.3"};
    static const char* const kPorts[] = {"", "", "", ":80", ":443", ":0080", ":", ":8080",
                                         ":65535", ":65536", ":99999999999", ":8a", ":-1", ": 80",
                                         ":0"};
    return pick(kSchemes) + pick(kSeparators) + pick(kUserInfo) + pick(kHosts) + pick(kPorts) +
           path() + tail();
  }

  std::string reference() {
    static const char* const kStarts[] = {"", "", "/", "//", "\\", "\\\\", "./", "../", "../../",
                                          "?", "#", "http:", "https:", "tesmora:", "HTTP:/",
                                          "https://x", "//h:81", "\\/h"};
    std::string out = pick(kStarts) + path() + tail();
    if (!out.empty() && out.front() == '/' && chance(20)) out.erase(0, 1);
    return out;
  }

  // Bytes from a small alphabet of separators after a scheme.
  std::string noise() {
    static const char* const kPrefixes[] = {"http:", "https:", "tesmora:", "tesmora-module:", ""};
    static constexpr std::string_view kAlphabet = "/\\.:@?#%2eE[]a1 \t0x";
    std::string out = pick(kPrefixes);
    const int length = std::uniform_int_distribution<int>(1, 16)(rng_);
    for (int i = 0; i < length; ++i) {
      out += kAlphabet[std::uniform_int_distribution<std::size_t>(0, kAlphabet.size() - 1)(rng_)];
    }
    return out;
  }

  std::string wrap(std::string text) {
    static const char* const kWhite[] = {"", "", "", " ", "\t", "\n", "\x01", " \t\n"};
    if (chance(15) && !text.empty()) {
      const auto at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng_);
      // Insert only between whole UTF-8 characters.
      if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) text.insert(at, chance(50) ? "\t" : "\n");
    }
    return pick(kWhite) + text + pick(kWhite);
  }

 private:
  std::mt19937 rng_;
};

// Node 20 (ada 2.9) leaves the path of a non-special URL empty when a last
// ".." segment climbs to the root ("tesmora://h/.." gives "tesmora://h"),
// where the standard appends an empty segment as it does for special URLs
// ("tesmora://h/"). DotDotAtTheRootKeepsTheRootSlash pins our behaviour.
bool node_drops_root_after_dot_dot(const Url& ours, const nlohmann::json& theirs) {
  return !ours.special() && !ours.opaque_path && ours.path == std::vector<std::string>{""} &&
         theirs["pathname"] == "";
}

TEST(Url, DotDotAtTheRootKeepsTheRootSlash) {
  for (const char* input : {"tesmora://h/..", "tesmora://h/a/..", "tesmora://h/%2E%2e#x"}) {
    SCOPED_TRACE(input);
    auto url = parse_url(input);
    ASSERT_THAT(url, Succeeds());
    EXPECT_EQ(url->pathname(), "/");
  }
}

TEST(Url, AgreesWithNodeOnGeneratedInputs) {

  static const char* const kBases[] = {
      "http://user:pass@example.com:8080/a/b/c?q#f", "https://h/", "https://h/a/b/",
      "tesmora://localhost/dir/index.html?x#y", "tesmora-module://localhost/mod/digest/index.html",
      "tesmora:/no/host", "http://[::1]/x/y"};
  // No base with an opaque path ("tesmora:text"): the standard refuses every
  // reference against it but a lone fragment, while Node 20 (ada 2.9) accepts
  // some references that hold a "#". ResolvesReferencesAgainstABase covers it.
  TrickyUrls gen(20261216);
  nlohmann::json cases = nlohmann::json::array();
  for (int i = 0; i < 700; ++i) cases.push_back({{"input", gen.wrap(gen.absolute())}});
  for (int i = 0; i < 500; ++i) {
    cases.push_back({{"input", gen.wrap(gen.reference())}, {"base", gen.pick(kBases)}});
  }
  for (int i = 0; i < 300; ++i) cases.push_back({{"input", gen.noise()}});

  const auto parts = tesmora::testing::run_node_json(kNodeScript, cases);
  ASSERT_EQ(parts.size(), cases.size());

  int parsed = 0;
  int refused = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& input = cases[i]["input"].get_ref<const std::string&>();
    SCOPED_TRACE(cases[i].dump());
    Result<Url> ours = fail(invalid_url());
    if (cases[i].contains("base")) {
      auto base = parse_url(cases[i]["base"].get<std::string>());
      ASSERT_THAT(base, Succeeds());
      ours = parse_url(input, *base);
    } else {
      ours = parse_url(input);
    }
    const auto& theirs = parts[i];
    static const std::set<std::string> kOurs = {"http:", "https:", "tesmora:", "tesmora-module:"};
    if (theirs.is_null() || !kOurs.contains(theirs["protocol"].get<std::string>())) {
      EXPECT_THAT(ours, FailsWith("invalid_url")) << (theirs.is_null() ? "" : theirs.dump());
      ++refused;
      continue;
    }
    ASSERT_THAT(ours, Succeeds()) << theirs.dump();
    ++parsed;
    const auto& url = *ours;
    if (node_drops_root_after_dot_dot(url, theirs)) {
      // Everything but the path must still agree.
      EXPECT_EQ(url.host.value_or(""), theirs["hostname"]);
      EXPECT_EQ(url.query && !url.query->empty() ? "?" + *url.query : "", theirs["search"]);
      EXPECT_EQ(url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "", theirs["hash"]);
      continue;
    }
    EXPECT_EQ(url.href(), theirs["href"]);
    EXPECT_EQ(url.scheme + ":", theirs["protocol"]);
    EXPECT_EQ(url.username, theirs["username"]);
    EXPECT_EQ(url.password, theirs["password"]);
    EXPECT_EQ(url.host.value_or(""), theirs["hostname"]);
    EXPECT_EQ(url.port ? std::to_string(*url.port) : "", theirs["port"]);
    EXPECT_EQ(url.pathname(), theirs["pathname"]);
    EXPECT_EQ(url.query && !url.query->empty() ? "?" + *url.query : "", theirs["search"]);
    EXPECT_EQ(url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "", theirs["hash"]);
  }
  // The generator must exercise both outcomes in earnest.
  EXPECT_GE(parsed, 500);
  EXPECT_GE(refused, 100);
}

}  // namespace
}  // namespace tesmora
