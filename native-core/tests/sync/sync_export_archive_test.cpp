/*
 * Checks how an export reply becomes a list of target paths and contents, or one error for the
 * whole reply. Archives come from build_zip, some of them damaged afterwards with patch_zip_entry,
 * and go through check_export_archive together with a format and kDestination. Tables cover entry
 * names, archive contents and CSV replies; separate tests cover order, the limit on unpacked bytes
 * and the destination path. The expected targets are built from kDestination, so its folder and
 * name recur in them.
 */
#include "tavrimeno/sync_export_archive.hpp"

#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/zip_fixtures.hpp"
#include "tavrimeno/service_fixture.hpp"
#include "tavrimeno/sync_errors.hpp"

namespace tesmora::tavrimeno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tesmora::testing::build_zip;
using tesmora::testing::patch_zip_entry;
using tesmora::testing::ZipEntry;

const fs::path kDestination = "/exports/2026/INV-7";

// The target of an entry named `stem` (already safe) beside kDestination.
fs::path target(const std::string& stem) { return "/exports/2026/INV-7-" + stem; }

// Made on Unix, with the mode's file type and permission bits.
ZipEntry unix_entry(std::string name, std::string content, std::uint32_t mode) {
  // The Unix mode belongs in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and
  // becomes 0x81A40000.
  return {.name = std::move(name), .content = std::move(content), .opsys = 3, .attributes = mode << 16};
}

// Keeps the order of the entries, so comparing the result checks their order as well.
std::vector<fs::path> targets_of(const std::vector<ExportEntry>& entries) {
  std::vector<fs::path> out;
  for (const auto& entry : entries) out.push_back(entry.target);
  return out;
}

TEST(ExportEntryNames, JudgedAsPlainUnsafeOrUnexpected) {
  using enum ExportEntryName;
  struct Case {
    std::string name;
    ExportEntryName expected;
  };
  // Unsafe names could lead out of the folder: a leading separator, a drive letter, or more ".."
  // than folders before them; a NUL byte counts as unsafe too. "a/../invoice.pdf" goes one level
  // down and back, so it is merely unexpected, while "a/../../invoice.pdf" ends one level above
  // the start. Backslashes count as separators throughout. The NUL row passes its length, 12,
  // because a plain literal would end at "inv".
  const Case cases[] = {
      {"invoice.pdf", plain},
      {"x.tar.pdf", plain},
      {"a b:c.pdf", plain},  // only a single letter before ":" is a drive
      {"invoice.PDF", unexpected},
      {"invoice.xml", unexpected},
      {"invoice.pdf ", unexpected},
      {"invoice.", unexpected},
      {"invoice", unexpected},
      {".pdf", unexpected},  // a hidden name, no extension
      {"docs/invoice.pdf", unexpected},
      {"docs\\invoice.pdf", unexpected},
      {"./invoice.pdf", unexpected},
      {"a/../invoice.pdf", unexpected},  // stays inside, but not a plain name
      {".", unexpected},
      {"", unexpected},
      {"../invoice.pdf", unsafe},
      {"..\\invoice.pdf", unsafe},
      {"a/../../invoice.pdf", unsafe},
      {"..", unsafe},
      {"/invoice.pdf", unsafe},
      {"\\invoice.pdf", unsafe},
      {"\\\\server\\share\\invoice.pdf", unsafe},
      {"C:\\invoice.pdf", unsafe},
      {"C:invoice.pdf", unsafe},
      {"c:/invoice.pdf", unsafe},
      {std::string("inv\0oice.pdf", 12), unsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_export_entry_name(c.name, "pdf"), c.expected);
  }
}

TEST(ExportArchive, ArchiveTable) {
  using Build = std::function<std::string()>;
  // `reply` is a function, so an archive is built when its row runs and a build failure falls
  // under that row's trace. Empty `targets` on an accepted row means that the paths are not
  // compared.
  struct Case {
    const char* why;
    std::string format;
    Build reply;
    std::optional<ConnectError> error;  // nullopt: accepted
    std::vector<fs::path> targets = {};
  };
  const auto zip_of = [](std::vector<ZipEntry> entries) { return [=] { return build_zip(entries); }; };
  // Folder entries come first and are marked by the trailing "/". files(99, 2) gives 101 entries,
  // one over the limit, although just 99 are files.
  const auto files = [](int count, int folders = 0) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < folders; ++i) entries.push_back({.name = "folder" + std::to_string(i) + "/"});
    for (int i = 0; i < count; ++i) entries.push_back({.name = std::to_string(i) + ".xml", .content = "<a/>"});
    return entries;
  };
  // 87 letters and ".xml" make 91 characters, one too many. Cutting to 90 takes the last letter of
  // the extension, so the expected target ends in ".xm".
  std::string long_name(87, 'n');
  long_name += ".xml";  // 91 characters
  // Rows with one good and one bad entry expect an error for the whole archive, not a partial
  // list. "a b.xml" conflicts with "a_b.xml" because both come to the same target, while "A.xml"
  // and "a.xml" stay distinct. In the non-ASCII row the two bytes of one character become a single
  // "_". Its literal is split in two because the "a" would otherwise be read as part of the hex
  // escape.
  const Case cases[] = {
      {"one pdf", "pdf", zip_of({{.name = "a.pdf", .content = "%PDF"}}), std::nullopt, {target("a.pdf")}},
      {"xml for any other format", "isdoc", zip_of({{.name = "a.xml", .content = "<a/>"}}), std::nullopt,
       {target("a.xml")}},
      {"100 entries", "xml", zip_of(files(100)), std::nullopt},
      {"101 entries", "xml", zip_of(files(101)), errors::sync_archive_entry_count()},
      {"folders count towards 100", "xml", zip_of(files(99, 2)), errors::sync_archive_entry_count()},
      {"no entries", "xml",
       [] {
         std::string end_record("PK\x05\x06", 4);  // only the end of central directory
         // 4 signature bytes and 18 zero bytes make the 22-byte end record of a ZIP, with its
         // entry counts at 0 and no comment.
         end_record.append(18, '\0');
         return end_record;
       },
       errors::sync_archive_entry_count()},
      {"only folders", "xml", zip_of(files(0, 3)), errors::sync_archive_no_artifact()},
      {"folder entries are skipped, also unsafe ones", "xml",
       zip_of({{.name = "../up/"}, {.name = "b\\"}, {.name = "a.xml", .content = "<a/>"}}), std::nullopt,
       {target("a.xml")}},
      {"parent escape", "xml", zip_of({{.name = "../invoice.xml", .content = "x"}}), errors::sync_archive_unsafe_path()},
      {"absolute", "xml", zip_of({{.name = "/etc/invoice.xml", .content = "x"}}), errors::sync_archive_unsafe_path()},
      {"drive letter", "xml", zip_of({{.name = "C:\\invoice.xml", .content = "x"}}),
       errors::sync_archive_unsafe_path()},
      {"backslash escape", "xml", zip_of({{.name = "..\\invoice.xml", .content = "x"}}),
       errors::sync_archive_unsafe_path()},
      {"backslash folder", "xml", zip_of({{.name = "docs\\invoice.xml", .content = "x"}}),
       errors::sync_archive_unexpected_entry()},
      {"a folder in the name", "pdf", zip_of({{.name = "docs/invoice.pdf", .content = "x"}}),
       errors::sync_archive_unexpected_entry()},
      {"wrong case", "pdf", zip_of({{.name = "invoice.PDF", .content = "x"}}), errors::sync_archive_unexpected_entry()},
      {"other extension", "pdf", zip_of({{.name = "invoice.xml", .content = "x"}}),
       errors::sync_archive_unexpected_entry()},
      {"symbolic link", "xml", zip_of({unix_entry("a.xml", "/etc/passwd", 0120777)}),
       errors::sync_archive_unexpected_entry()},
      {"unix regular file", "xml", zip_of({unix_entry("a.xml", "<a/>", 0100644)}), std::nullopt, {target("a.xml")}},
      {"bad entry after a good one", "xml",
       zip_of({{.name = "a.xml", .content = "<a/>"}, {.name = "../b.xml", .content = "<b/>"}}),
       errors::sync_archive_unsafe_path()},
      {"empty entry", "xml", zip_of({{.name = "a.xml", .content = ""}}), errors::sync_archive_expanded_size()},
      {"names folding together", "xml",
       zip_of({{.name = "a b.xml", .content = "1"}, {.name = "a_b.xml", .content = "2"}}),
       errors::sync_archive_conflicting_names()},
      {"names differing in case", "xml",
       zip_of({{.name = "A.xml", .content = "1"}, {.name = "a.xml", .content = "2"}}), std::nullopt,
       {target("A.xml"), target("a.xml")}},
      {"a long name is cut to 90 characters", "xml", zip_of({{.name = long_name, .content = "1"}}), std::nullopt,
       {target(long_name.substr(0, 90))}},
      {"non-ASCII name", "xml", zip_of({{.name = "fa\xc5\xbe" "a.xml", .content = "1"}}), std::nullopt,
       {target("fa_a.xml")}},
      {"not a ZIP", "xml", [] { return std::string("<xml/>"); }, errors::invalid_response()},
      {"no bytes at all", "pdf", [] { return std::string(); }, errors::invalid_response()},
      {"encrypted", "xml", zip_of({{.name = "a.xml", .content = "1", .encrypt = true}}), errors::invalid_response()},
      {"unknown method", "xml",
       [] {
         auto zip = build_zip({{.name = "a.xml", .content = "<a/>"}});
         // Only the method number in the two headers changes; the packed bytes stay as libzip
         // wrote them.
         patch_zip_entry(zip, "a.xml", "method", 12);  // bzip2
         return zip;
       },
       errors::invalid_response()},
      {"damaged data", "xml",
       [] {
         auto zip = build_zip({{.name = "a.xml", .content = "<a/>"}});
         // The data still unpacks to "<a/>", so the mismatch with the stored checksum is the one
         // thing wrong.
         patch_zip_entry(zip, "a.xml", "crc", 7);
         return zip;
       },
       errors::invalid_response()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto entries = check_export_archive(c.reply(), c.format, kDestination);
    if (c.error) {
      // A failed ASSERT leaves the whole test, so later rows do not run; it is needed here because
      // error() may be read only when there is no value.
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(), *c.error);
      continue;
    }
    ASSERT_THAT(entries, Succeeds());
    if (!c.targets.empty()) {
      EXPECT_EQ(targets_of(*entries), c.targets);
    }
  }
}

TEST(ExportArchive, EntriesKeepArchiveOrderAndContent) {
  // "b.pdf" comes before "a.pdf", so sorting by name would fail the test. One entry is deflated
  // and the other stored, which covers both methods. The archive is a temporary, so the contents
  // read below must not point into it.
  const auto entries = check_export_archive(
      build_zip({{.name = "b.pdf", .content = "second"}, {.name = "a.pdf", .content = "first", .deflate = false}}),
      "pdf", kDestination);
  ASSERT_THAT(entries, Succeeds());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].target, target("b.pdf"));
  EXPECT_EQ((*entries)[0].content, "second");
  EXPECT_EQ((*entries)[1].target, target("a.pdf"));
  EXPECT_EQ((*entries)[1].content, "first");
}

TEST(ExportArchive, InflatedBytesAreCountedNotDeclaredOnes) {
  constexpr std::size_t kLimit = kMaxExportExpandedBytes;
  // An entry that declares 1 byte is read whole.
  auto small = build_zip({{.name = "a.xml", .content = "0123456789"}});
  // The declared size becomes 1 in both headers while the data still holds 10 bytes; trusting the
  // header would cut the content.
  patch_zip_entry(small, "a.xml", "size", 1);
  auto read = check_export_archive(small, "xml", kDestination);
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ((*read)[0].content, "0123456789");

  // Exactly the limit over two entries passes; one byte more fails.
  const std::string half(kLimit / 2, '0');
  auto whole = build_zip({{.name = "a.xml", .content = half},
                          {.name = "b.xml", .content = half}});
  auto accepted = check_export_archive(whole, "xml", kDestination);
  ASSERT_THAT(accepted, Succeeds());
  // This holds only for an even limit, since `half` is rounded down.
  EXPECT_EQ((*accepted)[0].content.size() + (*accepted)[1].content.size(), kLimit);

  // The sizes are half and half + 1. Neither entry passes the limit alone, so the count has to run
  // across entries.
  auto over = build_zip({{.name = "a.xml", .content = half},
                         {.name = "b.xml", .content = half + "0"}});
  EXPECT_EQ(check_export_archive(over, "xml", kDestination).error(), errors::sync_archive_expanded_size());

  // A deflated entry declaring 10 bytes that inflates past the limit.
  auto bomb = build_zip({{.name = "a.xml", .content = std::string(kLimit + 1, '0')}});
  // A check of the declared 10 bytes would let this entry through; the error has to come from
  // counting while it unpacks.
  patch_zip_entry(bomb, "a.xml", "size", 10);
  EXPECT_EQ(check_export_archive(bomb, "xml", kDestination).error(), errors::sync_archive_expanded_size());
}

TEST(ExportArchive, CsvNeedsADataRow) {
  struct Case {
    std::string reply;
    bool accepted;
  };
  // A reply is accepted when something other than a space, tab, CR, LF or form feed follows the
  // first line feed. "header" has no line feed at all, and "header\r\n  x" passes because of the
  // "x". The first line itself may be empty, as "\n1" shows.
  const Case cases[] = {
      {"header", false},
      {"header\n", false},
      {"header\n \t\r\n\f  ", false},
      {"", false},
      {"header\n1", true},
      {"header\r\n  x", true},
      {"header\n\v", true},  // a vertical tab is not white space here
      {"\n1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto entries = check_export_archive(c.reply, "csv", kDestination);
    if (!c.accepted) {
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(), errors::sync_empty_export());
      continue;
    }
    ASSERT_THAT(entries, Succeeds());
    ASSERT_EQ(entries->size(), 1u);
    // A CSV export is the reply itself: the suffix goes straight onto the destination name,
    // without the "-" and entry name that archive targets get, and the content keeps its header
    // line.
    EXPECT_EQ((*entries)[0].target, fs::path("/exports/2026/INV-7.csv"));
    EXPECT_EQ((*entries)[0].content, c.reply);
  }
  // Only exactly "csv" is a CSV export.
  EXPECT_EQ(check_export_archive("header\n1", "CSV", kDestination).error(), errors::invalid_response());
}

TEST(ExportArchive, DestinationNeedsAFolderAndAName) {
  const auto zip = build_zip({{.name = "a.xml", .content = "1"}});
  // The archive is a good one, so the error must come from the destination: "INV-7" has no folder,
  // "/exports/.." ends in ".." instead of a name, and "/" has no name.
  for (const fs::path& destination : {fs::path("INV-7"), fs::path("/exports/.."), fs::path("/")}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(check_export_archive(zip, "xml", destination).error(), errors::sync_storage());
  }
}

TEST(ExportArchive, PathWithSuffixKeepsTheFolder) {
  EXPECT_EQ(path_with_suffix("/e/2026/INV-7", ".receipt.json"), fs::path("/e/2026/INV-7.receipt.json"));
  // The suffix is appended and does not replace an extension; replacing it would give "/e/inv.csv"
  // and lose part of the name.
  EXPECT_EQ(path_with_suffix("/e/inv.pdf", ".csv"), fs::path("/e/inv.pdf.csv"));
  EXPECT_EQ(path_with_suffix("inv", ".csv"), fs::path("inv.csv"));
}

}  // namespace
}  // namespace tesmora::tavrimeno
