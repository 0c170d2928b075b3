/*
 * Table tests for the text helpers that check an id and make outside strings usable as a file name
 * or as one piece of a request path. SCOPED_TRACE puts the row's input in a failure message, and
 * EXPECT_EQ lets the remaining rows run.
 */
#include "tavrimeno/sync_text.hpp"

#include <gtest/gtest.h>

namespace tesmora::tavrimeno {
namespace {

// Either letter case passes. Among the refused rows, '/' sits directly before '0' in ASCII, so it
// catches a digit range that starts one too low.
TEST(SyncText, UuidForm) {
  const std::pair<std::string, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-d9cb-469F-A165-70867728950e", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-7086772895/e", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_uuid_text(text), valid);
  }
}

// Replacement and the 90 limit count characters, not bytes: 89 letters plus a two-byte character
// give 89 letters and one underscore, and the x after it is cut.
TEST(SyncText, SafeFileStem) {
  const std::string ninety(90, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"Invoice 2026/01", "Invoice_2026_01"},
      {"a\\b:c", "a_b_c"},
      {"keep-._AZaz09", "keep-._AZaz09"},
      {"\xc5\xbeluť", "_lu_"},
      {"\xf0\x9f\x98\x80!", "__"},
      {"\xff\xfe", "__"},  // each byte that is not UTF-8 is one character
      {"..", ".."},
      {"", "document"},
      {ninety + "bcd", ninety},
      {std::string(89, 'a') + "\xc5\xbe" + "x", std::string(89, 'a') + "_"},
  };
  for (const auto& [text, stem] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(safe_file_stem(text), stem);
  }
}

// The ".." row keeps a segment from acting as a step to the parent folder.
TEST(SyncText, PathSegmentEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"w-7_x~", "w-7_x~"},
      {"..", "%2E%2E"},
      {"a/b", "a%2Fb"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"a b", "a%20b"},
      {"\xc5\xbe", "%C5%BE"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode_path_segment(text), encoded);
  }
}

}  // namespace
}  // namespace tesmora::tavrimeno
