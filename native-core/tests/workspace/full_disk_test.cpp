// A workspace on a file system that is full: a note file that cannot be
// written back does not keep the workspace from opening.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small tmpfs mounted on a temporary folder for the test's life.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size)
      : mounted_(::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0) {}
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  // Fills the file system with "filler" until `spare_bytes` are left (as the
  // file system counts them).
  void fill(std::uintmax_t spare_bytes) const {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(dir_.path().c_str(), &info), 0);
    const std::uintmax_t free_bytes = static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
    ASSERT_GT(free_bytes, spare_bytes);
    std::FILE* file = std::fopen((dir_ / "filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(4096, 'x');
    for (std::uintmax_t written = 0; written + block.size() <= free_bytes - spare_bytes; written += block.size()) {
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), file), block.size());
    }
    ASSERT_EQ(std::fclose(file), 0);
  }
  void free_up() const { std::filesystem::remove(dir_ / "filler"); }

 private:
  tesmora::testing::TempDir dir_;
  const bool mounted_;
};

nlohmann::json state_of(const std::shared_ptr<Workspace>& ws) {
  auto reply = workspace_dispatch(ws, "state", std::nullopt);
  if (!reply) throw std::runtime_error("state failed: " + reply.error().code);
  return *reply;
}

TEST(FullDisk, AMissingNoteFileThatCannotBeWrittenLeavesTheWorkspaceOpenWithAWarning) {
  const SmallFileSystem disk("8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
  const auto folder = disk / "ws";
  // A note of 300 KB (100,000 three-byte characters): far more than what is
  // left once the disk is filled, while the database still finds the little
  // room it needs to open.
  std::string body;
  for (int i = 0; i < 100'000; ++i) body += "\u20ac";
  std::string id;
  {
    auto ws = Workspace::open(folder);
    ASSERT_THAT(ws, Succeeds());
    auto saved = workspace_dispatch(*ws, "notes", nlohmann::json{{"title", "Fattura"}, {"body", body}});
    ASSERT_THAT(saved, Succeeds());
    id = (*saved)["id"];
  }
  const auto note_file = folder / "notes" / (id + ".md");
  ASSERT_TRUE(std::filesystem::remove(note_file));
  disk.fill(128 * 1024);

  {
    auto ws = Workspace::open(folder);
    ASSERT_THAT(ws, Succeeds());
    const auto state = state_of(*ws);
    ASSERT_EQ(state["notes"].size(), 1u);
    EXPECT_EQ(state["notes"][0]["body"], body);
    EXPECT_THAT(state["warnings"],
                ElementsAre("Alcuni file delle note non sono stati aggiornati: il disco \u00e8 pieno o non "
                            "scrivibile. Le note sono al sicuro nell\u2019archivio locale; i file verranno "
                            "riscritti alla prossima apertura."));
    EXPECT_FALSE(std::filesystem::exists(note_file));
    EXPECT_THAT(tesmora::testing::list_names(folder / "notes"), IsEmpty()) << "no temporary file is left";
  }

  // Space again: the next opening writes the file and has nothing to say.
  disk.free_up();
  auto ws = Workspace::open(folder);
  ASSERT_THAT(ws, Succeeds());
  EXPECT_THAT(state_of(*ws)["warnings"], IsEmpty());
  EXPECT_EQ(tesmora::testing::read_file(note_file), "# Fattura\n\n" + body);
}

}  // namespace
}  // namespace tesmora::workspace
