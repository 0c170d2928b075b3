/*
 * Holds the compact JSON writer to the bytes that nlohmann's dump() gives, through whole-text
 * output, a list of pieces to be joined, and appending one string to a buffer. A second test looks
 * at where the pieces point, since a long plain string is to be referenced in the source value and
 * not copied. The value must therefore outlive the pieces.
 */
#include "json/compact_writer.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tesmora::json {
namespace {

// The writer copies plain strings itself and hands the rest to nlohmann;
// either way the text must be exactly what dump() writes.
TEST(CompactWriter, WritesWhatDumpWrites) {
  const nlohmann::json values[] = {
      nlohmann::json("plain ASCII ~ with / slash"),
      nlohmann::json("quote \" backslash \\ tab \t newline \n bell \x07 del \x7f"),
      nlohmann::json("caf\xc3\xa9 \xf0\x9f\x98\x80"),
      nlohmann::json("broken \xff\xfe UTF-8"),
      nlohmann::json(""),
      // Every byte below 0x20, escapes first and last, runs between them.
      nlohmann::json([] {
        std::string all = "\"";
        // The inner += returns the string itself, so each round adds the control character and
        // then "ab": 32 rounds make 96 bytes between the quote and the backslash.
        for (char c = 0; c < 0x20; ++c) (all += c) += "ab";
        return all + "\\";
      }()),
      // Surrogate halves, overlong forms and a cut-off character are not UTF-8.
      nlohmann::json("a\n\xed\xa0\x80 \xc0\xaf \xe2\x82"),
      nlohmann::json(std::string(3000, 'x') + "\nperch\xc3\xa9 \"fine\"\t" + std::string(3000, 'y')),
      nlohmann::json::parse(R"({"b":[1,-2,3.5,1e300,true,null,{}],"a":{"z":"","y":[[]]},"\u0001k":"v"})"),
      nlohmann::json::array(),
      nlohmann::json(0.1),
      nlohmann::json(-0.0),
      nlohmann::json(std::uint64_t{18446744073709551615u}),
      nlohmann::json::array({false, 0, std::numeric_limits<std::int64_t>::min(), std::int64_t{-7}, std::uint64_t{7}}),
      nlohmann::json{{"bytes", std::string(1 << 20, 'Q')}, {"name", "x\"y"}},
      nlohmann::json::array({std::string(CompactJsonPieces::kMinReferencedBytes, 'a'), std::string(1 << 17, 'b') + "\n"}),
  };
  for (const auto& value : values) {
    // No indent, UTF-8 left unescaped, and invalid bytes replaced by U+FFFD; the default handler
    // would throw on the broken rows.
    const auto expected = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    SCOPED_TRACE(expected.substr(0, 80));
    EXPECT_EQ(to_compact_json(value), expected);
    const CompactJsonPieces pieces(value);
    std::string joined;
    for (const auto piece : pieces.pieces()) joined += piece;
    EXPECT_EQ(joined, expected);
    // The prefix shows that the call appends and does not overwrite.
    std::string out = "prefix";
    if (value.is_string()) {
      append_json_string(out, value.get<std::string>());
      EXPECT_EQ(out, "prefix" + expected);
    }
  }
}

TEST(CompactWriter, PiecesReferenceLongPlainStringsInsteadOfCopyingThem) {
  const nlohmann::json value = {{"bytes", std::string(1 << 20, 'Q')}, {"code", "x"}, {"file", {{"name", "a.csv"}}}};
  const CompactJsonPieces written(value);
  const auto pieces = written.pieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], R"({"bytes":")");
  // Compares addresses, since equal text would also pass for a copy. The quotes around the string
  // belong to the pieces beside it.
  EXPECT_EQ(pieces[1].data(), value["bytes"].get_ref<const std::string&>().data());
  EXPECT_EQ(pieces[2], R"(","code":"x","file":{"name":"a.csv"}})");
}

}  // namespace
}  // namespace tesmora::json
