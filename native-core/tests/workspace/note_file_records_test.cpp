#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/folder_files.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store/note.hpp"
#include "workspace/store/note_file_records.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing::StoreTest;
using testing::exec;
using testing::insert_note;

struct stat stat_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed");
  return info;
}

// The stamp of the file at `path`, as the store takes it of an open file.
FileStamp stamp_at(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const auto stamp = fd.valid() ? platform::stamp_of(fd.get()) : std::nullopt;
  if (!stamp) throw std::runtime_error("stat failed");
  return *stamp;
}

FileTime changed_time(const std::filesystem::path& path) { return stamp_at(path).changed; }

// A time of the file system's clock later than `after`: the modification
// time of a new file, made again until the clock has moved past `after`
// (one tick of it at most).
FileTime file_clock_after(const std::filesystem::path& folder, FileTime after) {
  const auto probe = folder / "clock-probe";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    tesmora::testing::write_file(probe, "");
    const FileTime now = stamp_at(probe).modified;
    std::filesystem::remove(probe);
    if (now > after) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  throw std::runtime_error("the file clock does not move");
}

TEST(NoteFileRecords, ReadBackWhatWasWrittenAndRefuseAnyOtherFile) {
  tesmora::testing::TempDir dir;
  EXPECT_EQ(read_note_file_records(dir.path()), std::nullopt);
  const NoteFileRecords records{
      .taken_at = {1'700'000'000, 5},
      .records = {{.id = "a", .title_key = 1, .body_key = 2, .stamp = {3, 4, 5, {6, 7}, {8, 9}}},
                  {.id = std::string(128, 'b'), .title_key = 10, .body_key = 11, .stamp = {12, 13, 14, {15, 16}, {17, 18}}}}};
  ASSERT_TRUE(write_note_file_records(dir.path(), records));
  EXPECT_EQ(read_note_file_records(dir.path()), records);

  const auto file = dir / kNoteFileRecordsName;
  const std::string good = tesmora::testing::read_file(file);
  std::string flipped = good;
  flipped[40] ^= 1;
  const std::vector<std::string> bad = {"", good.substr(0, good.size() - 1), good + "x", flipped,
                                        "TNFREC99" + good.substr(8)};
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes.size());
    tesmora::testing::write_file(file, bytes);
    EXPECT_EQ(read_note_file_records(dir.path()), std::nullopt);
  }
}

// Four notes whose files were found holding their notes by a second open, so
// the records name every one of them.
class RecordedNoteFiles : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"a", "b", "c", "d"}) {
      insert_note(store(), id, "personal", std::string("Title ") + id, std::string("body of ") + id,
                  "2025-01-01T00:00:00.000Z");
    }
    store_.reset();
    store_ = open();  // writes the files
    store_.reset();
    store_ = open();  // reads them and records them
    auto known = read_note_file_records(folder());
    ASSERT_TRUE(known.has_value());
    ASSERT_EQ(known->records.size(), 4u);
    EXPECT_THAT(tesmora::testing::list_names(folder()), Not(Contains("note-files.cache.tmp")));
  }

  std::filesystem::path file(const std::string& id) const { return folder() / "notes" / (id + ".md"); }

  // Rewrites the records as taken at `taken_at`, with `change` applied.
  void rewrite_records(FileTime taken_at, const std::function<void(std::vector<NoteFileRecord>&)>& change = {}) {
    auto known = read_note_file_records(folder());
    ASSERT_TRUE(known.has_value());
    known->taken_at = taken_at;
    if (change) change(known->records);
    ASSERT_TRUE(write_note_file_records(folder(), *known));
  }

  // The same number of bytes as the file of note `id`, other text.
  void edit_in_place(const std::string& id) {
    std::string text = tesmora::testing::read_file(file(id));
    text.back() = text.back() == 'x' ? 'y' : 'x';
    tesmora::testing::write_file(file(id), text);
  }
};

// With records taken after every change below (so the guard on recent
// times plays no part), a reopen still finds each change: a hand edit of the
// same size whose modification time was put back (the change time moves), a
// removed file, and a note changed in the database behind an untouched file.
// An untouched file of an unchanged note is not rewritten. The records then
// change (the files read are recorded at the next open); once they hold every
// file, an open that finds nothing new leaves their file as it is.
TEST_F(RecordedNoteFiles, ReopenFindsEveryChangeTheRecordsCannotVouchFor) {
  const auto untouched_inode = stat_of(file("d")).st_ino;
  // c: the note changes; its file stays as it was.
  exec(store(), "UPDATE notes SET body='body of C' WHERE id='c'");
  store_.reset();
  // a: edited; the change time must move past the recorded one, which can
  // take one tick of the clock.
  const struct stat before = stat_of(file("a"));
  const FileStamp before_stamp = stamp_at(file("a"));
  (void)file_clock_after(folder(), before_stamp.changed);
  edit_in_place("a");
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("a").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const struct stat after = stat_of(file("a"));
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(stamp_at(file("a")).modified, before_stamp.modified);
  // b: removed.
  std::filesystem::remove(file("b"));
  const auto newest = [&] {
    FileTime time;
    for (const char* id : {"a", "b", "c", "d"}) {
      if (std::filesystem::exists(file(id))) time = std::max(time, changed_time(file(id)));
    }
    return time;
  };
  rewrite_records(file_clock_after(folder(), newest()));
  const auto records_inode = stat_of(folder() / kNoteFileRecordsName).st_ino;

  store_ = open();
  EXPECT_EQ(tesmora::testing::read_file(file("a")), "# Title a\n\nbody of a");
  EXPECT_EQ(tesmora::testing::read_file(file("b")), "# Title b\n\nbody of b");
  EXPECT_EQ(tesmora::testing::read_file(file("c")), "# Title c\n\nbody of C");
  EXPECT_EQ(tesmora::testing::read_file(file("d")), "# Title d\n\nbody of d");
  EXPECT_EQ(stat_of(file("d")).st_ino, untouched_inode);
  EXPECT_NE(stat_of(folder() / kNoteFileRecordsName).st_ino, records_inode);

  store_.reset();
  store_ = open();  // reads and records a, b and c
  store_.reset();
  rewrite_records(file_clock_after(folder(), newest()));
  const auto steady_inode = stat_of(folder() / kNoteFileRecordsName).st_ino;
  EXPECT_EQ(read_note_file_records(folder())->records.size(), 4u);
  store_ = open();
  EXPECT_EQ(stat_of(folder() / kNoteFileRecordsName).st_ino, steady_inode);
}

// A record whose stamp matches the file but whose file changed in the same
// tick of the clock as the record was taken (forged here: the record names
// the hand-edited file's own stamp). The file is trusted only when its times
// are older than the moment of the record; otherwise it is read and
// rewritten.
TEST_F(RecordedNoteFiles, FileNotOlderThanItsRecordIsReadAgain) {
  struct Case {
    const char* name;
    std::int64_t taken_after_change_ns;
    bool trusted;
  };
  const Case cases[] = {
      {"same moment", 0, false},
      {"one nanosecond later", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    edit_in_place("b");
    const FileStamp edited = stamp_at(file("b"));
    const std::string edited_text = tesmora::testing::read_file(file("b"));
    FileTime taken_at = edited.changed;
    taken_at.nanoseconds += c.taken_after_change_ns;
    rewrite_records(taken_at, [&](std::vector<NoteFileRecord>& records) {
      std::erase_if(records, [](const NoteFileRecord& record) { return record.id == "b"; });
      records.push_back(note_file_record(Note{.id = "b", .title = "Title b", .body = "body of b"}, edited));
    });

    store_ = open();
    EXPECT_EQ(tesmora::testing::read_file(file("b")), c.trusted ? edited_text : "# Title b\n\nbody of b");
  }
}

}  // namespace
}  // namespace tesmora::workspace
