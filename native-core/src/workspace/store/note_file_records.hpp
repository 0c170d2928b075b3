// What the store's opening last found about the note files that held their
// notes: for each such file its identity and times as stat(2) gave them, and
// a key of the note's title and body. A later opening trusts a file without
// reading it only when its stat still gives exactly those values, the note
// still has the same keys, and the file's times are older than the moment
// the record was taken (see record_vouches). The records are a cache: a
// missing, unreadable or foreign file only means that every note file is
// compared again. They live in "note-files.cache" in the workspace folder.
//
// Plain functions and values; no lock, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder_files.hpp"

namespace tesmora::workspace {

struct Note;

inline constexpr const char* kNoteFileRecordsName = "note-files.cache";

using platform::FileStamp;
using platform::FileTime;

struct NoteFileRecord {
  std::string id;
  std::uint64_t title_key = 0;
  std::uint64_t body_key = 0;
  FileStamp stamp;
  bool operator==(const NoteFileRecord&) const = default;
};

struct NoteFileRecords {
  // The moment the records were taken (before any file was examined); a
  // time of the file system holding the files.
  FileTime taken_at;
  std::vector<NoteFileRecord> records;
  // The notes folder's stamp at the end of an opening that found no
  // temporary left in it (none when that is not known).
  std::optional<FileStamp> clean_folder;
  bool operator==(const NoteFileRecords&) const = default;
};

// The key of a note's title or body kept in its record.
std::uint64_t note_text_key(std::string_view text);

// The record of `note`'s file, found holding the note with `stamp`.
NoteFileRecord note_file_record(const Note& note, const FileStamp& stamp);

// Whether `record`, taken at `taken_at`, shows that the file now stamped
// `now` still holds exactly `note`'s content without reading it:
//   - the note's title and body still have the recorded keys and the file
//     the size of that content, so the note did not change since;
//   - device, inode, size, modification and change time are the recorded
//     ones. Any write, truncation, rename over the name or chmod sets the
//     change time to the current time, and no call can set it back, so an
//     equal change time means an untouched file;
//   - both times are older than `taken_at`. A change made after the stat of
//     the record, in the same tick of the file system's clock, would leave
//     the times as they were; such a change can only come after `taken_at`
//     (taken before that stat), so it gets a time not older than `taken_at`,
//     which differs from a recorded time older than it. A file whose times
//     are not older is compared again.
bool record_vouches(const NoteFileRecord& record, const Note& note, const FileStamp& now, FileTime taken_at);

// Whether `known` shows that the notes folder, now stamped `now`, holds no
// temporary: an entry created, removed or renamed in a folder sets its
// modification and change time, so the same stamp, older than the moment
// of the records (as in record_vouches), means the same entries as when the
// folder was found without one.
bool folder_vouched_clean(const NoteFileRecords& known, const FileStamp& now);

// The records kept in `workspace_folder`; nothing when there are none or the
// file is not a whole set written by this program.
std::optional<NoteFileRecords> read_note_file_records(const std::filesystem::path& workspace_folder);

// Replaces the records in `workspace_folder` atomically. False on failure.
[[nodiscard]] bool write_note_file_records(const std::filesystem::path& workspace_folder,
                                           const NoteFileRecords& records);

// A set of records being taken: the temporary file that will hold them,
// created before any file is examined, whose modification time (the file
// system's own clock and granularity) is the moment they are taken.
class NoteFileRecording {
 public:
  // Nothing when the temporary cannot be made, or when `notes_device`, the
  // device of the notes folder, is not the device of the workspace folder
  // (their clocks could then differ); no records are taken then.
  static std::optional<NoteFileRecording> start(const std::filesystem::path& workspace_folder,
                                                std::uint64_t notes_device);
  NoteFileRecording(NoteFileRecording&& other) noexcept = default;
  NoteFileRecording& operator=(NoteFileRecording&&) = delete;
  NoteFileRecording(const NoteFileRecording&) = delete;
  NoteFileRecording& operator=(const NoteFileRecording&) = delete;
  // Removes the temporary unless commit() succeeded.
  ~NoteFileRecording();

  FileTime taken_at() const { return taken_at_; }

  // Writes `records` and `clean_folder` (taken at taken_at()) and puts them
  // in place of the old ones. False on failure (the old records stay).
  [[nodiscard]] bool commit(const std::vector<NoteFileRecord>& records, const std::optional<FileStamp>& clean_folder);

 private:
  NoteFileRecording(std::filesystem::path folder, platform::UniqueFd fd, FileTime taken_at)
      : folder_(std::move(folder)), fd_(std::move(fd)), taken_at_(taken_at) {}
  std::filesystem::path folder_;
  platform::UniqueFd fd_;  // invalid once committed or moved from
  FileTime taken_at_;
};

}  // namespace tesmora::workspace
