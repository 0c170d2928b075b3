// The embedded worker, run directly with Debian's python3 (the image's
// interpreter is 3.12; the worker keeps to what 3.11 has as well).
#include "workspace/views/view_worker.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/programs.hpp"
#include "support/zip_fixtures.hpp"

namespace tesmora::views {
namespace {

using tesmora::testing::build_zip;
using tesmora::testing::ZipEntry;

constexpr const char* kPython = "/usr/bin/python3";
// A recipe that hands back what the worker extracted.
constexpr const char* kEcho = "import json\ndef render(data, params):\n    return {'html': json.dumps(data)}\n";
// The tests compare these two messages in full, so a change of wording in the worker has to be
// made here too.
constexpr const char* kXxe = "External XML entities are not supported.";
constexpr const char* kExpanded = "Expanded Office document exceeds the preview limit.";
constexpr const char* kSml = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// `-I` makes Python ignore PYTHON* variables and the user's site folder, so the machine's setup
// cannot change the result. The source travels as the `-c` argument, which leaves standard input
// free for the JSON request.
tesmora::testing::ProgramRun run_worker(const nlohmann::json& input) {
  return tesmora::testing::run_program(kPython, {"-I", "-c", std::string(view_worker_source())}, input.dump());
}

// Base64 lets tests send bytes that are not valid UTF-8, such as zip archives, inside the JSON
// request. Without a code argument the recipe is kEcho, which extracted() depends on.
nlohmann::json input_for(std::string_view name, std::string_view bytes, std::string code = kEcho) {
  return {{"code", std::move(code)}, {"file", {{"bytes", base64_encode(bytes)}, {"name", name}}}, {"params", {}}};
}

// The data the worker gave the recipe; fails the test when the run failed.
nlohmann::json extracted(std::string_view name, std::string_view bytes) {
  // Two parses are needed: the outer text is the worker's reply, and its html member is again
  // JSON, written by kEcho. ASSERT macros cannot be used in a function that returns a value, so a
  // failed run is recorded with EXPECT and returns null; callers then stop at their is_object
  // check.
  const auto run = run_worker(input_for(name, bytes));
  EXPECT_EQ(run.status, 0) << run.output;
  if (run.status != 0) return nullptr;
  return nlohmann::json::parse(nlohmann::json::parse(run.output).at("html").get<std::string>());
}

// The worker's error text; fails the test unless the run ended with status 1
// and exactly one line {"error": ...}.
std::string worker_error(const nlohmann::json& input) {
  const auto run = run_worker(input);
  EXPECT_EQ(run.status, 1) << run.output;
  // The first newline must also be the last character, which proves one complete line.
  EXPECT_TRUE(!run.output.empty() && run.output.find('\n') == run.output.size() - 1) << run.output;
  const auto value = nlohmann::json::parse(run.output, nullptr, false);
  // The raw output goes into the returned text, so a test that compares messages shows what the
  // worker really printed.
  if (!value.is_object() || !value.contains("error")) return "(no error member) " + run.output;
  return value["error"].get<std::string>();
}

class ViewWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "needs Debian's python3 at " << kPython;
  }
};

// An empty ref or type leaves the attribute out altogether, which is how a cell without a
// reference is made. cell("A1", "s", "<v>0</v>") gives <c r="A1" t="s"><v>0</v></c>.
std::string cell(std::string_view ref, std::string_view type, std::string_view inner) {
  std::string out = "<c";
  if (!ref.empty()) out += fmt::format(" r=\"{}\"", ref);
  if (!type.empty()) out += fmt::format(" t=\"{}\"", type);
  return out + ">" + std::string(inner) + "</c>";
}

TEST_F(ViewWorker, ReadsTheFirstWorksheetWithItsLimits) {
  // The header row mixes the cell kinds: A1 is index 0 into the shared strings, B1 joins two
  // inline runs to "Amount", and C1 is absent, so its column is named "Column 3". AZ is column 52
  // (26 + 26), past the limit of 50, and must be dropped.
  std::string rows = "<row r=\"1\">" + cell("A1", "s", "<v>0</v>") +
                     cell("B1", "inlineStr", "<is><r><t>Am</t></r><r><t>ount</t></r></is>") +
                     cell("D1", "", "<v>D</v>") + cell("AZ1", "", "<v>skipped</v>") + "</row>";
  // Rows 2 to 1500 are 1,499 data rows, more than the 1,000 that are kept. B2 points at shared
  // string 7 where only 0 and 1 exist and must come back empty; C3 has 1,200 characters and must
  // be cut to 1,000.
  for (int i = 2; i <= 1500; ++i) {
    rows += fmt::format("<row r=\"{0}\">{1}{2}{3}</row>", i, cell(fmt::format("A{}", i), "", fmt::format("<v>{}</v>", i)),
                        cell(fmt::format("B{}", i), "s", i == 2 ? "<v>7</v>" : "<v>1</v>"),
                        i == 3 ? cell(fmt::format("C{}", i), "", "<v>" + std::string(1200, 'c') + "</v>") : "");
  }
  // A cell without a reference counts as A1.
  const std::string sheet1 = fmt::format(R"(<worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)", kSml, rows);
  const std::string sheet2 = fmt::format(
      R"(<worksheet xmlns="{}"><sheetData><row>{}</row></sheetData></worksheet>)", kSml, cell("", "", "<v>other</v>"));
  const std::string shared = fmt::format(
      R"(<sst xmlns="{}"><si><t>Reg</t><r><t>ion</t></r></si><si><t>north</t></si></sst>)", kSml);
  // The second sheet comes first in the archive, so its "other" would show up if archive order
  // chose the worksheet. The upper-case extension checks that the format is found regardless of
  // case.
  const auto data = extracted("Book.XLSX", build_zip({{"xl/worksheets/sheet2.xml", sheet2},
                                                      {"xl/sharedStrings.xml", shared},
                                                      {"xl/worksheets/sheet1.xml", sheet1}}));
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["columns"], nlohmann::json({"Region", "Amount", "Column 3", "D"}));
  ASSERT_EQ(data["rows"].size(), 1000u);
  EXPECT_EQ(data["rows"][0], nlohmann::json({{"Region", "2"}, {"Amount", ""}, {"Column 3", ""}, {"D", ""}}));
  EXPECT_EQ(data["rows"][1]["Column 3"], std::string(1000, 'c'));
  // The header takes row 1, so data row 0 is sheet row 2 and data row 999 is sheet row 1001, whose
  // column A holds 1001.
  EXPECT_EQ(data["rows"][999], nlohmann::json({{"Region", "1001"}, {"Amount", "north"}, {"Column 3", ""}, {"D", ""}}));
  EXPECT_EQ(data["notice"],
            "First worksheet. Cached formula values; formulas and macros are never executed. Up to 1,000 rows / 50 "
            "columns.");
  EXPECT_EQ(data["text"], "");
}

TEST_F(ViewWorker, ReadsDocumentAndSlideText) {
  const std::string document =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:r><w:t>Hello </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p>)"
      R"(</w:body></w:document>)";
  const auto docx = extracted("report.docx", build_zip({{"word/document.xml", document}}));
  ASSERT_TRUE(docx.is_object());
  // Runs within a paragraph join without a separator, so the space after "Hello" comes from the
  // document; paragraphs are parted by a newline.
  EXPECT_EQ(docx["text"], "Hello world\nSecond");
  EXPECT_EQ(docx["notice"], "Document text preview. Original formatting remains in the file.");

  const auto slide = [](std::string_view a, std::string_view b) {
    return fmt::format(
        R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:p><a:r><a:t>{}</a:t></a:r></a:p>)"
        R"(<a:p><a:r><a:t>{}</a:t></a:r></a:p></p:sld>)",
        a, b);
  };
  // Numeric order: slide10 comes after slide2.
  const auto pptx = extracted("deck.pptx", build_zip({{"ppt/slides/slide10.xml", slide("ten", "x")},
                                                      {"ppt/slides/slide2.xml", slide("two", "y")},
                                                      {"ppt/slides/slide1.xml", slide("one", "z")},
                                                      {"ppt/slides/_rels/slide1.xml.rels", "<r/>"}}));
  ASSERT_TRUE(pptx.is_object());
  // Three slides are expected although four entries lie under ppt/slides: the .rels entry is not a
  // slide. Sorting the names as text would put slide10 before slide2.
  EXPECT_EQ(pptx["slides"], nlohmann::json({"one\nz", "two\ny", "ten\nx"}));
  // A newline parts the paragraphs of one slide and an empty line parts the slides.
  EXPECT_EQ(pptx["text"], "one\nz\n\ntwo\ny\n\nten\nx");
  EXPECT_EQ(pptx["notice"], "Slide text preview. Original layout and media remain in the PowerPoint file.");
}

TEST_F(ViewWorker, ReadsCsvDialectsAndShortRows) {
  struct Case {
    const char* why;
    std::string bytes;
    nlohmann::json columns;
    nlohmann::json first_row;
  };
  // A missing field becomes an empty string, so each row has all columns. If the byte-order mark
  // stayed, it would be part of the first column's name and "region" would not match. The lone
  // byte FF is not UTF-8 and turns into U+FFFD, which is EF BF BD in UTF-8.
  const Case cases[] = {
      {"short row", "region,amount,note\nnorth,5\n", {"region", "amount", "note"},
       {{"region", "north"}, {"amount", "5"}, {"note", ""}}},
      {"semicolons after a byte-order mark", "\xef\xbb\xbfregion;amount\nsouth;7\n", {"region", "amount"},
       {{"region", "south"}, {"amount", "7"}}},
      {"invalid UTF-8 replaced", "name\n\xff\n", {"name"}, {{"name", "\xef\xbf\xbd"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto data = extracted("table.csv", c.bytes);
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data["columns"], c.columns);
    // Indexing past the end of a const JSON array is undefined, so an empty result has to stop the
    // test here.
    ASSERT_FALSE(data["rows"].empty());
    EXPECT_EQ(data["rows"][0], c.first_row);
    EXPECT_EQ(data["notice"], "Up to 1,000 rows / 50 columns. The original CSV is unchanged.");
  }
  // The header runs from h0 to h59, 60 columns for a limit of 50. The 1,200 rows each hold a
  // single value of 1,100 characters, so the row and cell limits are passed in the same file.
  std::string wide = "h0";
  for (int i = 1; i < 60; ++i) wide += fmt::format(",h{}", i);
  wide += "\n";
  for (int i = 0; i < 1200; ++i) wide += std::string(1100, 'v') + "\n";
  const auto data = extracted("wide.csv", wide);
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["columns"].size(), 50u);
  ASSERT_EQ(data["rows"].size(), 1000u);
  EXPECT_EQ(data["rows"][0]["h0"], std::string(1000, 'v'));
}

TEST_F(ViewWorker, ReadsJsonRowsOrPrettyText) {
  const auto rows = extracted("rows.json", R"({"rows": [{"a": true, "b": null, "c": {"x": 1}}, 5, {"a": 1.5}]})");
  ASSERT_TRUE(rows.is_object());
  EXPECT_EQ(rows["columns"], nlohmann::json({"a", "b", "c"}));
  // Values arrive as Python's str() of them, hence True, None and the single quotes in {'x': 1}.
  // The bare 5 is no object and is dropped, and keys the last row lacks become empty strings.
  EXPECT_EQ(rows["rows"], nlohmann::json::parse(R"([{"a":"True","b":"None","c":"{'x': 1}"},{"a":"1.5","b":"","c":""}])"));

  const auto object = extracted("doc.json", R"({"title":"caf\u00e9","n":[1]})");
  ASSERT_TRUE(object.is_object());
  EXPECT_EQ(object["columns"], nlohmann::json::array());
  EXPECT_EQ(object["text"], "{\n  \"title\": \"caf\xc3\xa9\",\n  \"n\": [\n    1\n  ]\n}");
  EXPECT_FALSE(object.contains("notice"));
}

TEST_F(ViewWorker, LeavesOtherFormatsToTheRecipe) {
  const std::string notice =
      "Original file is transferable. This Python example does not extract content from this format.";
  // Whole objects are compared, so a member added to the worker's data breaks this test. The size
  // counts the decoded bytes, four for "%PDF".
  EXPECT_EQ(extracted("scan.pdf", "%PDF"), nlohmann::json({{"name", "scan.pdf"}, {"size", 4}, {"columns", nlohmann::json::array()},
                                                           {"rows", nlohmann::json::array()}, {"slides", nlohmann::json::array()}, {"text", ""},
                                                           {"notice", notice}}));
  EXPECT_EQ(extracted("Room material", ""), nlohmann::json({{"name", "Room material"}, {"size", 0}, {"columns", nlohmann::json::array()},
                                                            {"rows", nlohmann::json::array()}, {"slides", nlohmann::json::array()}, {"text", ""},
                                                            {"notice", notice}}));
  // Markdown is read as text under an upper-case extension too, and the byte-order mark is
  // removed.
  EXPECT_EQ(extracted("notes.MD", "\xef\xbb\xbf# Title")["text"], "# Title");
}

TEST_F(ViewWorker, RefusesDocumentTypesAndOversizedArchives) {
  // FF FE marks little-endian UTF-16, and each ASCII character becomes itself plus a zero byte. A
  // search of the raw bytes for "<!DOCTYPE" would find nothing in this part, so the worker has to
  // decode it first.
  std::string utf16 = "\xff\xfe";
  for (char c : std::string_view("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE d [<!ENTITY e \"x\">]><d>&e;</d>")) {
    utf16 += c;
    utf16 += '\0';
  }
  std::vector<ZipEntry> many;
  for (int i = 0; i < 2000; ++i) many.push_back({fmt::format("word/part{}.xml", i), "<x/>"});
  std::string declared = build_zip({{"word/document.xml", "<d/>"}, {"word/media.bin", "tiny"}});
  // 25165824 is 24 MiB. The other entry, <d/>, takes 4 bytes, so the declared sizes add up to 4 +
  // 25165821 = 25165825, one over the limit, although the entry holds only "tiny".
  tesmora::testing::patch_zip_entry(declared, "word/media.bin", "size", 25165824 - 4 + 1);
  // The same two entries without the patch, so the declared size is all that separates the refused
  // archive from the accepted one.
  std::string at_limit = build_zip({{"word/document.xml", "<d/>"}, {"word/media.bin", "tiny"}});

  struct Case {
    const char* why;
    std::string name;
    std::string bytes;
    const char* error;  // null: extracted
  };
  // The declarations sit in a document, a shared-strings part and a slide, because each format
  // reads different parts. Some of these parts are malformed XML as well; expecting kXxe means the
  // check answers before a parser error can.
  const Case cases[] = {
      {"lower-case doctype in UTF-8", "a.docx", build_zip({{"word/document.xml", "<!doctype d><d/>"}}), kXxe},
      {"entity declaration", "a.xlsx",
       build_zip({{"xl/worksheets/sheet1.xml", "<w/>"}, {"xl/sharedStrings.xml", "<?xml?><!ENTITY x 'y'><s/>"}}), kXxe},
      {"doctype in a UTF-16 part", "a.docx", build_zip({{"word/document.xml", utf16}}), kXxe},
      {"doctype in a slide", "a.pptx", build_zip({{"ppt/slides/slide1.xml", "<!DOCTYPE s><s/>"}}), kXxe},
      {"2,001 entries", "a.docx",
       [&] {
         // Works on a copy, so the next case starts again from 2,000 entries; this one adds the
         // document as entry 2,001.
         auto entries = many;
         entries.push_back({"word/document.xml", "<d/>"});
         return build_zip(entries);
       }(),
       kExpanded},
      {"2,000 entries", "a.docx",
       [&] {
         auto entries = many;
         // The document replaces the last filler entry, which keeps the count at exactly 2,000,
         // the largest number accepted.
         entries.back() = {"word/document.xml", "<d/>"};
         return build_zip(entries);
       }(),
       nullptr},
      {"declared size one over 24 MiB", "a.docx", declared, kExpanded},
      {"small archive", "a.docx", at_limit, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.error == nullptr) {
      EXPECT_TRUE(extracted(c.name, c.bytes).is_object());
    } else {
      EXPECT_EQ(worker_error(input_for(c.name, c.bytes)), c.error);
    }
  }
}

TEST_F(ViewWorker, ReportsFailuresAsOneBoundedErrorLine) {
  // The file is empty and its name has no extension, so extraction has nothing to fail on and the
  // error comes from the recipe.
  const auto with_code = [](std::string code) { return input_for("Room material", "", std::move(code)); };
  EXPECT_EQ(worker_error(with_code("def render(d, p):\n    raise ValueError('x' * 1000)\n")), std::string(400, 'x'));
  // Non-ASCII characters count as one each and come back escaped.
  const auto run = run_worker(with_code("def render(d, p):\n    raise ValueError('\\u00e9' * 500)\n"));
  EXPECT_EQ(run.output.find("\xc3\xa9"), std::string::npos);
  // The 500 characters are cut to 400, and each é takes two bytes in UTF-8, hence a size of 800.
  EXPECT_EQ(nlohmann::json::parse(run.output)["error"].get<std::string>().size(), 800u);
  EXPECT_EQ(worker_error(with_code("def render(d, p):\n    return ['<p>']\n")),
            "render(data, params) must return an object with an html string.");
  EXPECT_EQ(worker_error(with_code("def render(d, p):\n    return {'html': 5}\n")),
            "render(data, params) must return an object with an html string.");
  EXPECT_EQ(worker_error(with_code("x = 1\n")), "The view code must define render(data, params).");
  // The missing colon is a syntax error, and Python's message names the file the code was compiled
  // as, so the user can tell it is about the view code.
  EXPECT_THAT(worker_error(with_code("def render(d, p)\n")), ::testing::HasSubstr("room_view.py"));
  // The byte strings carry a character outside base64 and, in the next line, missing padding. Only
  // the presence of an error is checked for these and the broken archive, not its wording.
  EXPECT_FALSE(worker_error(nlohmann::json{{"code", kEcho}, {"file", {{"bytes", "QQ=!"}, {"name", "a.txt"}}}}).empty());
  EXPECT_FALSE(worker_error(nlohmann::json{{"code", kEcho}, {"file", {{"bytes", "QQ"}, {"name", "a.txt"}}}}).empty());
  EXPECT_FALSE(worker_error(input_for("broken.xlsx", "not a zip")).empty());
}

TEST_F(ViewWorker, PassesParamsAndKeepsNonAsciiOutput) {
  auto input = input_for("Room material", "",
                         "def render(data, params):\n    return {'html': '\\u00e9' + params['q'], 'extra': [1]}\n");
  input["params"] = {{"q", "<b>"}};
  auto run = run_worker(input);
  EXPECT_EQ(run.status, 0);
  // A successful reply keeps é as UTF-8, unlike the escaped error line, and further members
  // returned by the recipe pass through unchanged.
  EXPECT_EQ(run.output, "{\"html\": \"\xc3\xa9<b>\", \"extra\": [1]}\n");

  // Missing params reach the recipe as an empty object.
  input.erase("params");
  input["code"] = "def render(data, params):\n    return {'html': repr(params)}\n";
  // repr makes the kind of value visible: an empty dict prints {}, while None would print None.
  EXPECT_EQ(nlohmann::json::parse(run_worker(input).output)["html"], "{}");

  // A recipe that prints leaves more than one document on standard output.
  input["code"] = "def render(data, params):\n    print('hi')\n    return {'html': 'x'}\n";
  run = run_worker(input);
  EXPECT_EQ(run.status, 0);
  // The printed line comes before the reply and the status stays 0, so the status alone does not
  // tell a reader that the output is more than one JSON document.
  EXPECT_EQ(run.output, "hi\n{\"html\": \"x\"}\n");
}

}  // namespace
}  // namespace tesmora::views
