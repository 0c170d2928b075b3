/*
 * Follows a connector package from its address in the feed to files in a staging folder. Smaller
 * tests cover path names, error codes, address resolution and the size and digest check. The
 * UnpackRelease tests then build real ZIP archives, sometimes damage their bytes, and unpack them
 * against a matching manifest. The package builders take the manifest by reference and fill it in,
 * so the archive has to be built before the manifest is used. The last tests call the extractor
 * directly with small limits to show that bytes are counted as they are inflated.
 */
#include "workspace/connectors/package_unpack.hpp"

#include <cerrno>
#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <zip.h>

#include "core/sha256.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/connectors/package_check.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/safe_path.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tesmora::testing::build_package;
using tesmora::testing::build_package_from;
using tesmora::testing::build_zip;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::valid_manifest;
using tesmora::testing::ZipEntry;
using ::testing::StartsWith;

// The result is dereferenced without a check, so pass only a manifest that can be read.
ConnectorManifest manifest_of(const ordered_json& manifest) {
  return *ConnectorManifest::deserialize(manifest.dump());
}

// Every path below `root`, relative, links not followed.
std::vector<std::string> all_paths(const fs::path& root) {
  // The order is whatever the directory walk yields, so compare the whole list only when a single
  // path is expected.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).generic_string());
  }
  return paths;
}

TEST(SafeRelativePath, FollowsThePackageRule) {
  // 240 bytes is the longest path accepted; the list below adds one more "a" and is refused at
  // 241.
  const std::string longest(240, 'a');
  // Dots are refused as a whole component or at a component's end, not in general: "..a/b..c"
  // starts and joins names with dots and is accepted.
  const char* const safe[] = {"runtime/python.exe", "a", "a b/c.d", "ü/€.txt", "..a/b..c"};
  for (const char* text : safe) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(is_safe_relative_path(text));
  }
  EXPECT_TRUE(is_safe_relative_path(longest));
  // These are std::string so that the NUL in the middle survives; its length of 3 is given because
  // the literal would otherwise end at the NUL. "\x01" and "b" are separate literals since b is a
  // hex digit and would join the escape. The two-byte cases are U+0085 and U+009F, control
  // characters that a test for bytes below 0x20 would miss.
  const std::string unsafe[] = {
      "",          longest + "a", "/abs",     "a/",       "a//b",     "../x",  "a/../b", "./a",
      "a/./b",     "a.",          "a /b",     "a\\b",     "C:x",      "c:/x",  "a:b",    std::string("a\0b", 3),
      "a\x01" "b", "a\x1f",      "a\x7f",    "a\xc2\x85", "a\xc2\x9f", ".",     "..",
  };
  for (const auto& text : unsafe) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_safe_relative_path(text));
  }
  EXPECT_TRUE(is_safe_relative_path("a\xc2\xa0"));  // U+00A0 is not a control character
}

TEST(InstallIoError, TellsAFullDiskFromOtherFaults) {
  struct Case {
    int number;
    const char* code;
  };
  // A used-up quota (EDQUOT) counts as a full disk, because freeing space helps with both. The
  // other numbers here share the general code.
  const Case cases[] = {{ENOSPC, "connector_disk_space"},    {EDQUOT, "connector_disk_space"},
                        {EEXIST, "connector_install_failed"}, {ENOTEMPTY, "connector_install_failed"},
                        {EACCES, "connector_install_failed"}, {EILSEQ, "connector_install_failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(install_io_error(std::error_code(c.number, std::generic_category())).code, c.code);
  }
  EXPECT_EQ(install_io_error(std::error_code(ENOSPC, std::generic_category())).message,
            "There isn\u2019t enough disk space to install the connector. Nothing was changed.");
  EXPECT_EQ(install_failed_error().message,
            "Tesmora couldn\u2019t write the connector\u2019s files. Nothing was changed.");
}

TEST(PackageAddress, ResolvesBesideTheFeedAndKeepsItsOrigin) {
  const auto feed = *parse_url("https://feeds.example:8443/pohoda/latest.json");
  auto manifest = manifest_of(valid_manifest());
  // The package's relative address replaces latest.json, so the folder, host and port 8443 come
  // from the feed.
  auto address = resolve_package_url(feed, manifest);
  ASSERT_THAT(address, Succeeds());
  EXPECT_EQ(address->href(), "https://feeds.example:8443/pohoda/pohoda-1.4.2.zip");
  // An address starting with // keeps the scheme but names another host.
  manifest.url = "//elsewhere.example/p.zip";
  EXPECT_THAT(resolve_package_url(feed, manifest), FailsWith("connector_not_genuine"));
  // This one has no host of its own but switches from https to http, and a different scheme is a
  // different origin.
  manifest.url = "http:p.zip";
  EXPECT_THAT(resolve_package_url(feed, manifest), FailsWith("connector_not_genuine"));
}

TEST(PackageBytes, MustHaveTheManifestsSizeAndDigest) {
  auto m = valid_manifest();
  // m gets the size and digest of the archive here, so manifest_of must run afterwards.
  const auto zip = build_package({{"a.txt", "a"}}, m);
  const auto manifest = manifest_of(m);
  EXPECT_THAT(check_package_bytes(zip, manifest), Succeeds());
  auto flipped = zip;
  // Flipping one bit keeps the length, so only the digest can catch it. The list below also has an
  // archive one byte short and an empty one.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string bad[] = {zip.substr(0, zip.size() - 1), flipped, ""};
  for (const auto& bytes : bad) EXPECT_THAT(check_package_bytes(bytes, manifest), FailsWith("connector_not_genuine"));
}

class UnpackRelease : public ::testing::Test {
 protected:
  // The staging folder lies two levels down so unpacking must create it.
  fs::path staging() const { return dir_ / "connector" / "staging-0123456789abcdef"; }

  // zip is taken by value, so a caller can pass its archive and still use it later.
  Result<void> unpack(std::string zip, const ordered_json& manifest) {
    return unpack_connector_release(staging(), std::move(zip), manifest_of(manifest));
  }

  // Nothing but the staging folder and what is inside it.
  void expect_nothing_outside_staging() {
    // This runs over the whole temporary folder, so it sees an escape of one or more levels as
    // long as it stays inside dir_.
    for (const auto& path : all_paths(dir_.path())) {
      if (path == "connector") continue;
      EXPECT_THAT(path, StartsWith("connector/staging-0123456789abcdef")) << "written outside the staging folder";
    }
  }

  TempDir dir_;
};

TEST_F(UnpackRelease, WritesEveryListedFileAndCreatesFolders) {
  auto m = valid_manifest();
  // The contents include a byte that is not ASCII and an empty file, so neither text handling nor
  // a skipped empty write would pass.
  const std::map<std::string, std::string> files = {
      {"runtime/python.exe", "MZ\x90"}, {"app/tesmora_pohoda/__main__.py", "print('hi')\n"}, {"README.txt", ""}};
  // The two folder entries are missing from the file list and are still accepted. A name ending in
  // a backslash counts as a folder too, but the checks below expect nothing to be created for it.
  const auto zip = build_package(files, m, {{.name = "app/", .content = ""}, {.name = "docs\\", .content = ""}});
  ASSERT_THAT(unpack(zip, m), Succeeds());
  for (const auto& [path, content] : files) EXPECT_EQ(read_file(staging() / path), content);
  EXPECT_FALSE(fs::exists(staging() / "docs\\"));
  EXPECT_FALSE(fs::exists(staging() / "docs"));
}

TEST_F(UnpackRelease, AcceptsAnEmptyFileList) {
  auto m = valid_manifest();
  const auto zip = build_package_from("{}", {}, m);
  ASSERT_THAT(unpack(zip, m), Succeeds());
  // The list is itself written to staging, where verification of an installed release looks for
  // it.
  EXPECT_EQ(all_paths(staging()), std::vector<std::string>{"payload-sha256.json"});
}

TEST_F(UnpackRelease, WritesALinkModeEntryMadeOnWindowsAsAFile) {
  auto m2 = valid_manifest();
  // The Unix mode sits in the upper 16 bits of the attributes, and 0120777 marks a symbolic link.
  // The entry says it was made on DOS, so that mode has no meaning and the content "target" is
  // written as plain data. The same mode on a Unix entry is refused in a later test.
  const std::map<std::string, std::string> files = {{"link", "target"}};
  const auto windows = build_package_from(tesmora::testing::file_list_json(files),
                                          {{.name = "link", .content = "target", .opsys = ZIP_OPSYS_DOS,
                                            .attributes = 0120777u << 16}},
                                          m2);
  ASSERT_THAT(unpack(windows, m2), Succeeds());
  // symlink_status does not follow links, so a link would be reported as a link here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staging() / "link")));
}

TEST_F(UnpackRelease, GivesExecutableModeOnlyToUnixEntriesWithTheOwnerExecuteBit) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> opsys;
    std::uint32_t unix_mode;
    fs::perms expected;
  };
  const auto rwxr_xr_x = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  const auto rw_r__r__ = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  // Only the owner's execute bit decides between the two modes. 0100700 gains read and execute for
  // group and others, 0104777 loses setuid and the extra write bits, and 0100070 stays without
  // execute because only the group had it.
  const Case cases[] = {
      {"runtime/python.exe", ZIP_OPSYS_UNIX, 0100755, rwxr_xr_x},
      {"owner-only", ZIP_OPSYS_UNIX, 0100700, rwxr_xr_x},
      {"setuid", ZIP_OPSYS_UNIX, 0104777, rwxr_xr_x},
      {"group-exec-only", ZIP_OPSYS_UNIX, 0100070, rw_r__r__},
      {"plain", ZIP_OPSYS_UNIX, 0100600, rw_r__r__},
      {"windows", ZIP_OPSYS_DOS, 0100755, rw_r__r__},
      {"no-attributes", std::nullopt, 0, rw_r__r__},
  };
  std::map<std::string, std::string> files;
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) {
    files[c.name] = c.name;
    entries.push_back({.name = c.name, .content = c.name, .opsys = c.opsys, .attributes = c.unix_mode << 16});
  }
  auto m = valid_manifest();
  const auto zip = build_package_from(tesmora::testing::file_list_json(files), entries, m);
  // The mask belongs to the whole process and would alter the modes of new files, so it is fixed
  // at 022 to make the expected values hold anywhere. It is put back before the assertion, which
  // leaves the test at once when it fails.
  const auto old_mask = ::umask(022);
  const auto unpacked = unpack(zip, m);
  ::umask(old_mask);
  ASSERT_THAT(unpacked, Succeeds());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::status(staging() / c.name).permissions(), c.expected);
  }
}

TEST_F(UnpackRelease, RefusesEachBrokenPackageAndWritesNothingOutsideStaging) {
  const std::map<std::string, std::string> listed = {{"a.txt", "alpha"}};
  const auto list = tesmora::testing::file_list_json(listed);
  const ZipEntry a{.name = "a.txt", .content = "alpha", .deflate = false};
  using Build = std::function<std::string(ordered_json&)>;
  // The inner lambda copies what it uses, because entry is gone once with_entry returns.
  const auto with_entry = [&](ZipEntry entry) -> Build {
    return [=](ordered_json& m) { return build_package_from(list, {a, entry}, m); };
  };
  // Breaks the headers of a.txt after the package is built, then fixes the
  // manifest's digest and size so only the archive itself is at fault.
  const auto patched = [&](const char* field, std::uint32_t value) -> Build {
    return [=](ordered_json& m) {
      auto zip = build_package_from(list, {a}, m);
      tesmora::testing::patch_zip_entry(zip, "a.txt", field, value);
      m["sha256"] = sha256_hex(zip);
      return zip;
    };
  };
  struct Case {
    const char* why;
    Build build;
    const char* code;
  };
  // The codes fall into two groups: connector_not_genuine for content that breaks the package
  // rules, and connector_install_failed for the CRC error, the damaged local header and the
  // duplicate name.
  const Case cases[] = {
      {"an extra file", with_entry({.name = "b.txt", .content = "beta"}), "connector_not_genuine"},
      {"a missing file",
       [&](ordered_json& m) {
         // The list promises b.txt but the archive holds only a.txt, the reverse of the extra file
         // above.
         return build_package_from(tesmora::testing::file_list_json({{"a.txt", "alpha"}, {"b.txt", "beta"}}), {a}, m);
       },
       "connector_not_genuine"},
      {"a list naming itself",
       [&](ordered_json& m) {
         return build_package_from(R"({"payload-sha256.json":")" + std::string(64, '0') + "\"}", {}, m);
       },
       "connector_not_genuine"},
      {"../ in a name", with_entry({.name = "../escape.txt", .content = "x"}), "connector_not_genuine"},
      {"an absolute name", with_entry({.name = "/tmp/escape.txt", .content = "x"}), "connector_not_genuine"},
      {"a drive letter", with_entry({.name = "C:escape.txt", .content = "x"}), "connector_not_genuine"},
      {"a backslash", with_entry({.name = "dir\\..\\..\\escape.txt", .content = "x"}), "connector_not_genuine"},
      {"a control character",  // libzip will not write one, so it is patched in
       [&](ordered_json& m) {
         // Both names are 6 bytes long, so the lengths and offsets stored in the archive stay
         // right after the rename. The digest is then computed again because the bytes have
         // changed.
         auto zip = build_package_from(list, {a, {.name = "c#.txt", .content = "x"}}, m);
         tesmora::testing::rename_zip_bytes(zip, "c#.txt", "c\x01.txt");
         m["sha256"] = sha256_hex(zip);
         return zip;
       },
       "connector_not_genuine"},
      {"a trailing dot", with_entry({.name = "dir./b.txt", .content = "x"}), "connector_not_genuine"},
      {"a name of 241 bytes", with_entry({.name = std::string(241, 'n'), .content = "x"}), "connector_not_genuine"},
      {"a symbolic link entry",
       with_entry({.name = "link", .content = "/etc/passwd", .opsys = ZIP_OPSYS_UNIX, .attributes = 0120777u << 16}),
       "connector_not_genuine"},
      {"a duplicate name",
       [&](ordered_json& m) {
         // The second entry is built as b.txt and renamed to the equally long a.txt, giving two
         // entries with one name. The expected code is the one that EEXIST maps to.
         auto zip = build_package_from(list, {a, {.name = "b.txt", .content = "other", .deflate = false}}, m);
         tesmora::testing::rename_zip_bytes(zip, "b.txt", "a.txt");
         m["sha256"] = sha256_hex(zip);
         return zip;
       },
       "connector_install_failed"},
      {"a bzip2 entry", patched("method", ZIP_CM_BZIP2), "connector_not_genuine"},
      {"an encrypted entry", with_entry({.name = "secret.txt", .content = "x", .encrypt = true}),
       "connector_not_genuine"},
      {"a CRC error", patched("crc", 0xdeadbeef), "connector_install_failed"},
      // libzip reads an entry's local header only when its data is first read,
      // so a damaged local header shows as a read fault.
      {"a damaged local header", patched("local_name_length", 0xffff), "connector_install_failed"},
      {"not a ZIP at all", [](ordered_json& m) { return std::string("PK not really a zip"); },
       "connector_not_genuine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The builder writes into m, so each case needs a fresh manifest and must build before it
    // unpacks.
    auto m = valid_manifest();
    std::string zip;
    // A builder that throws stops the test here and is not mistaken for a refused package.
    ASSERT_NO_THROW(zip = c.build(m));
    EXPECT_THAT(unpack(zip, m), FailsWith(c.code));
    // Leftovers inside staging are allowed after a failure. They are removed only after this
    // check, so the next case starts without them.
    expect_nothing_outside_staging();
    std::error_code ignored;
    fs::remove_all(staging(), ignored);
  }
}

TEST_F(UnpackRelease, TakesAtMostTwentyThousandEntries) {
  for (const std::size_t entries : {20'000u, 20'001u}) {
    SCOPED_TRACE(entries);
    std::vector<ZipEntry> folders;
    // Counting starts at 1 because the file list is an entry as well: 19,999 folders and the list
    // make 20,000. The folders are not in the list, so they affect only the entry count.
    for (std::size_t i = 1; i < entries; ++i) folders.push_back({.name = fmt::format("d{}/", i), .deflate = false});
    auto m = valid_manifest();
    const auto zip = build_package_from("{}", folders, m);
    const auto result = unpack(zip, m);
    if (entries == 20'000u) {
      EXPECT_THAT(result, Succeeds());
    } else {
      EXPECT_THAT(result, FailsWith("connector_not_genuine"));
    }
    std::error_code ignored;
    // Both rounds use the same staging path, so the first round's files must go before the second.
    fs::remove_all(staging(), ignored);
  }
}

// The budget counts inflated bytes: a small deflated bomb of zeros, with a
// budget of 1 MiB so the test stays quick (the default is 512 MiB).
TEST(ExtractPackage, BudgetCountsBytesActuallyInflated) {
  constexpr std::uint64_t kBudget = 1 << 20;
  const PackageLimits limits{.max_unpacked_bytes = kBudget};
  const std::string list = "{}";
  for (const std::uint64_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    TempDir dir;
    // The list's 2 bytes count towards the budget. With extra 0 the zeros are 1,048,576 - 2 =
    // 1,048,574 bytes and the total is exactly 1 MiB; with extra 1 it is one byte over.
    const std::string zeros(kBudget - list.size() + extra, '\0');
    const auto zip = build_zip({{.name = "payload-sha256.json", .content = list}, {.name = "zeros.bin", .content = zeros}});
    ASSERT_LT(zip.size(), 16'384u) << "the bomb should be small";
    const auto written = extract_connector_package(zip, dir.path(), limits);
    if (extra == 0) {
      ASSERT_THAT(written, Succeeds());
      // The file list counts as a written file here, unlike in the count from
      // verify_installed_files.
      EXPECT_EQ(*written, 2u);
    } else {
      EXPECT_THAT(written, FailsWith("connector_not_genuine"));
      // The reader stops one byte past the budget; that file stays written.
      EXPECT_EQ(fs::file_size(dir / "zeros.bin"), kBudget - list.size() + 1);
    }
  }
}

TEST(ExtractPackage, DeclaredSizesAreNotTrusted) {
  TempDir dir;
  const std::string zeros(64 * 1024, '\0');
  auto zip = build_zip({{.name = "zeros.bin", .content = zeros}});
  // The header now claims 10 bytes, well under the limit of 1000, while the data inflates to
  // 65,536. Only counting during the read can refuse it.
  tesmora::testing::patch_zip_entry(zip, "zeros.bin", "size", 10);
  const auto written = extract_connector_package(zip, dir.path(), {.max_unpacked_bytes = 1000});
  EXPECT_THAT(written, FailsWith("connector_not_genuine"));
  // At most one byte past the limit reaches the disk, whatever the header says. The check is an
  // upper bound, so stopping earlier would pass as well.
  EXPECT_LE(fs::file_size(dir / "zeros.bin"), 1001u);
}

}  // namespace
}  // namespace tesmora::workspace
