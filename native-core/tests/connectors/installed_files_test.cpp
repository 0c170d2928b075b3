/*
 * Checks verify_installed_files, which compares an installed release on disk with its file list,
 * and the list with the digest in the manifest. Each test starts from an intact release in a
 * temporary folder, alters it, and looks at either the count of verified files or the
 * connector_changed error. A change made through set_list renews the manifest's digest, so the
 * content of the list is what gets judged; a direct write to the list leaves the old digest in
 * place.
 */
#include "workspace/connectors/installed_files.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/matchers.hpp"
#include "support/package_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// The cast to unsigned char comes first because toupper is undefined for negative char values.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An installed release in a folder of its own: two files, one in a folder,
// and their list.
struct InstalledRelease {
  // The folders must exist before the files are written. set_list comes last and gives the
  // manifest its digest, so a fresh release verifies with a count of 2.
  InstalledRelease() {
    fs::create_directories(release() / "lib");
    write_file(release() / "main.py", "print('main')\n");
    write_file(release() / "lib" / "util.py", "X = 1\n");
    set_list(tesmora::testing::file_list_json({{"main.py", "print('main')\n"}, {"lib/util.py", "X = 1\n"}}));
  }
  fs::path release() const { return dir / "1.4.2"; }
  // Writes the list and makes the manifest name its digest.
  void set_list(const std::string& text) {
    // On the first call there is no list to remove, so the error is dropped.
    std::error_code ignored;
    fs::remove(release() / "payload-sha256.json", ignored);
    write_file(release() / "payload-sha256.json", text);
    manifest.files_sha256 = sha256_hex(text);
  }
  Result<std::uint64_t> verify() const { return verify_installed_files(release(), manifest); }

  TempDir dir;
  ConnectorManifest manifest;
};

TEST(VerifyInstalledFiles, CountsTheListedFilesAndIgnoresUnlistedOnes) {
  // Three files are on disk here, but the count is 2 because the list itself is not counted.
  InstalledRelease r;
  EXPECT_EQ(r.verify(), 2u);
  write_file(r.release() / "added.txt", "not listed");
  EXPECT_EQ(r.verify(), 2u);
}

TEST(VerifyInstalledFiles, ReportsEveryChangeAsChanged) {
  using Change = std::function<void(InstalledRelease&)>;
  const auto digest = sha256_hex("print('main')\n");
  struct Case {
    const char* why;
    Change change;
  };
  // The edited main.py keeps its length of 14 bytes, so only its digest gives it away. The
  // oversized list is the 2 bytes of "{}" plus 4,194,303 spaces, one byte more than 4 MiB, and is
  // otherwise valid JSON with a matching digest.
  const Case cases[] = {
      {"a file edited", [](auto& t) { write_file(t.release() / "main.py", "print('evil')\n"); }},
      {"a file removed", [](auto& t) { fs::remove(t.release() / "main.py"); }},
      {"a file replaced by a folder",
       [](auto& t) {
         fs::remove(t.release() / "main.py");
         fs::create_directory(t.release() / "main.py");
       }},
      {"a file replaced by a link to the same content",
       [](auto& t) {
         // The link's target holds exactly the listed bytes, so a check that followed links would
         // find the right digest.
         write_file(t.dir / "copy.py", "print('main')\n");
         fs::remove(t.release() / "main.py");
         fs::create_symlink(t.dir / "copy.py", t.release() / "main.py");
       }},
      {"a folder on the way replaced by a link to a copy",
       [](auto& t) {
         // Here util.py is a regular file with the right content, and only its parent folder is a
         // link. Looking at the last path component alone would miss it.
         fs::create_directories(t.dir / "elsewhere");
         write_file(t.dir / "elsewhere" / "util.py", "X = 1\n");
         fs::remove_all(t.release() / "lib");
         fs::create_directory_symlink(t.dir / "elsewhere", t.release() / "lib");
       }},
      {"the list removed", [](auto& t) { fs::remove(t.release() / "payload-sha256.json"); }},
      {"the list replaced by a link",
       [](auto& t) {
         // The same bytes still match the manifest's digest, which leaves the link as the only
         // difference.
         const auto text = tesmora::testing::read_file(t.release() / "payload-sha256.json");
         write_file(t.dir / "list.json", text);
         fs::remove(t.release() / "payload-sha256.json");
         fs::create_symlink(t.dir / "list.json", t.release() / "payload-sha256.json");
       }},
      {"the list edited", [](auto& t) { write_file(t.release() / "payload-sha256.json", "{}"); }},
      {"an upper-case digest", [&](auto& t) { t.set_list(R"({"main.py":")" + upper(digest) + "\"}"); }},
      {"a list that is an array", [](auto& t) { t.set_list("[]"); }},
      {"a list with a number", [](auto& t) { t.set_list(R"({"main.py":1})"); }},
      {"a list that is not JSON", [](auto& t) { t.set_list("{"); }},
      {"an unsafe listed path", [&](auto& t) { t.set_list(R"({"../1.4.2/main.py":")" + digest + "\"}"); }},
      {"a list of 4,194,305 bytes", [](auto& t) { t.set_list("{}" + std::string(4'194'303, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new release for each case keeps one change from leaking into the next.
    InstalledRelease r;
    c.change(r);
    const auto result = r.verify();
    ASSERT_THAT(result, FailsWith("connector_changed"));
    EXPECT_EQ(result.error().message,
              "The connector\u2019s files changed on this computer, so Tesmora didn\u2019t start it. Remove the "
              "connector and install it again. Your setup is kept.");
  }
}

TEST(VerifyInstalledFiles, ReadsAListOfExactlyFourMebibytesAndLetsTheLaterDuplicateCount) {
  InstalledRelease r;
  // 2 + 4,194,302 = 4,194,304 bytes, the largest list that is read. It names no files, so the
  // count is 0 although two are installed.
  r.set_list("{}" + std::string(4'194'302, ' '));
  EXPECT_EQ(r.verify(), 0u);

  const auto digest = sha256_hex("print('main')\n");
  // The first digest, 64 zeros, does not match main.py, and the second does. Success therefore
  // shows that the later member wins, and the two count as one file.
  r.set_list(R"({"main.py":")" + std::string(64, '0') + R"(","main.py":")" + digest + "\"}");
  EXPECT_EQ(r.verify(), 1u);
}

}  // namespace
}  // namespace tesmora::workspace
