#include "workspace/store/note_file.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/folder_files.hpp"
#include "platform/folder_tree.hpp"
#include "platform/local_files.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/note.hpp"
#include "workspace/store/note_file_records.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

bool is_note_file_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, is_ascii_id_char);
}

std::string note_markdown(const Note& note) {
  std::string content;
  content.reserve(note.title.size() + note.body.size() + 4);
  content.append("# ").append(note.title).append("\n\n").append(note.body);
  return content;
}

namespace {

// The id becomes a file name: anything but the plain form could leave the
// notes folder or name another file.
Result<std::filesystem::path> note_file_path(const WorkspaceStore& store, const Note& note) {
  if (!is_note_file_id(note.id)) return fail(invalid_note_id());
  return store.folder() / kNotesFolderName / (note.id + ".md");
}

}  // namespace

Result<void> export_note_markdown(const WorkspaceStore& store, const Note& note) {
  auto path = note_file_path(store, note);
  if (!path) return fail(path.error());
  return replace_file_atomically(*path, note_markdown(note));
}

namespace {

// Removes the temporaries a cut-off batch (or a cut-off single write) left in
// the notes folder. Only regular files are touched. True when the folder
// holds no temporary any more.
bool remove_note_temporaries(const std::filesystem::path& folder) {
  auto& files = platform::system_local_files();
  const auto names = files.list_folder(folder);
  if (!names) return false;
  bool clean = true;
  for (const std::string& name : *names) {
    if (!is_temporary_file_name(name)) continue;
    const auto path = folder / name;
    const auto status = files.status_no_follow(path);
    const bool removed = status && status->kind == platform::EntryKind::regular && platform::remove_file(path);
    clean = clean && removed;
  }
  return clean;
}

// The file name "<id>.md" of a note whose id passed is_note_file_id, built
// without an allocation.
class NoteFileName {
 public:
  explicit NoteFileName(std::string_view id) {
    std::memcpy(text_.data(), id.data(), id.size());
    std::memcpy(text_.data() + id.size(), ".md", 4);  // with the terminating zero
  }
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 128 + 4> text_;
};

// Whether the file of `note` (whose id can name a file) in the folder that
// `files` reads holds exactly note_markdown(note). One read asks for one byte
// more than the note's content: a read of a regular file comes back short
// only at its end, so an answer of exactly the content's length is the whole
// file, and a longer file or a shorter one is told apart without a stat. A
// symbolic link fails to open, a folder fails the read, a FIFO (opened
// without waiting) reads nothing; each of these is then replaced like any
// file that differs. `buffer` is reused from note to note. `stamp`, when
// given, receives the stamp of a regular file of the right size, taken
// before its bytes are read.
bool note_file_holds(platform::FolderFileReader& files, const Note& note, std::string& buffer, FileStamp* stamp) {
  const std::size_t expected = note.title.size() + note.body.size() + 4;
  const platform::UniqueFd fd = files.open(NoteFileName(note.id).c_str());
  if (!fd.valid()) return false;
  if (stamp != nullptr) {
    const auto found = platform::regular_file_stamp(fd.get());
    if (!found || found->size != expected) return false;
    *stamp = *found;
  }
  if (buffer.size() < expected + 1) buffer.resize(expected + 1);
  const auto filled = platform::read_into(fd.get(), std::span(buffer.data(), expected + 1));
  if (filled != expected) return false;
  const char* held = buffer.data();
  return std::memcmp(held, "# ", 2) == 0 && std::memcmp(held + 2, note.title.data(), note.title.size()) == 0 &&
         std::memcmp(held + 2 + note.title.size(), "\n\n", 2) == 0 &&
         std::memcmp(held + 4 + note.title.size(), note.body.data(), note.body.size()) == 0;
}

// The records of the last opening, read beside the table.
using KnownRecords = std::shared_future<std::optional<NoteFileRecords>>;

// Reads the records in `workspace_folder` on a thread of its own (on this
// one when no thread can be started).
KnownRecords read_records_aside(const std::filesystem::path& workspace_folder) {
  try {
    return std::async(std::launch::async, read_note_file_records, workspace_folder).share();
  } catch (const std::system_error&) {
    std::promise<std::optional<NoteFileRecords>> read;
    read.set_value(read_note_file_records(workspace_folder));
    return read.get_future().share();
  }
}

// The notes of a workspace read from its table, and the check of their files,
// run side by side. The reading thread hands over every full batch of notes;
// helper threads, started as the batches arrive (up to one fewer than the
// machine has cores), check them while the reading goes on, and the reading
// thread checks whatever is left once the table is read. A workspace of
// fewer notes than one batch starts no thread. A file that the known records
// vouch for (see record_vouches) is not read; with a recording under way, a
// file read and found holding its note gets its stamp for the new records.
// The first helper also removes the temporaries a cut-off batch left (they
// never share a name with a note file, so this does not race with the
// checks); with no helper the reading thread does it in finish(). The folder
// is not even listed when the known records vouch that it holds none
// (folder_vouched_clean).
//
// add() and finish() are called by the reading thread only.
class NoteFileChecks {
 public:
  // What the check of one file found.
  enum class Found : char {
    differs,   // the file must be written
    compared,  // read: it holds its note (its stamp is in `stamps` when recording)
    vouched,   // not read: its record (in `vouchers`) shows it holds its note
  };

  // A share of the notes in the table's order, starting at position `first`
  // of the table, and, once checked, what was found of each one's file.
  struct Batch {
    std::size_t first = 0;
    std::vector<Note> notes;
    std::vector<Found> found;
    std::vector<FileStamp> stamps;
    std::vector<const NoteFileRecord*> vouchers;
  };

  // `known` answers the known records (none when it is not valid);
  // `folder_stamp` is the notes folder's stamp before the checks;
  // `recording_since` is the moment of a recording under way.
  NoteFileChecks(std::filesystem::path folder, int folder_fd, std::optional<FileStamp> folder_stamp,
                 KnownRecords known, std::optional<FileTime> recording_since)
      : folder_(std::move(folder)),
        folder_fd_(folder_fd),
        folder_stamp_(folder_stamp),
        known_(std::move(known)),
        recording_(recording_since.has_value()) {
    const unsigned cores = std::thread::hardware_concurrency();
    max_helpers_ = cores > 1 ? cores - 1 : 0;
    current_.notes.reserve(kBatchNotes);
  }
  NoteFileChecks(const NoteFileChecks&) = delete;
  NoteFileChecks& operator=(const NoteFileChecks&) = delete;

  // Stops the helpers after the batch each one is checking (a reading that
  // failed leaves the rest unchecked).
  ~NoteFileChecks() {
    {
      const std::lock_guard guard(mutex_);
      reading_done_ = true;
      abandoned_ = true;
    }
    ready_.notify_all();
    helpers_.clear();  // joins
  }

  // Appends the next note of the table.
  void add(Note note) {
    current_.notes.push_back(std::move(note));
    ++added_;
    if (current_.notes.size() < kBatchNotes) return;
    publish();
    if (helpers_.size() < max_helpers_) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        max_helpers_ = helpers_.size();  // the rest stays with this thread
      }
    }
  }

  // Checks what no helper took, waits for the helpers and answers every
  // batch in the table's order, each one checked; the temporaries are gone.
  std::vector<std::unique_ptr<Batch>>& finish() {
    if (!current_.notes.empty()) publish();
    {
      const std::lock_guard guard(mutex_);
      reading_done_ = true;
    }
    ready_.notify_all();
    if (claim_temporaries()) clear_temporaries();
    check_published();
    helpers_.clear();  // joins
    return batches_;
  }

  // After finish(): whether the notes folder was found holding no temporary.
  bool folder_found_clean() const { return folder_clean_; }

  // The known records, once they are read; null when there are none.
  const NoteFileRecords* known() const {
    if (!known_.valid()) return nullptr;
    const auto& known = known_.get();
    return known ? &*known : nullptr;
  }

 private:
  static constexpr std::size_t kBatchNotes = 256;

  void publish() {
    auto batch = std::make_unique<Batch>(std::move(current_));
    current_ = Batch();
    current_.first = added_;
    current_.notes.reserve(kBatchNotes);
    {
      const std::lock_guard guard(mutex_);
      batches_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }

  void clear_temporaries() {
    const NoteFileRecords* const known = this->known();
    folder_clean_ = (known != nullptr && folder_stamp_ && folder_vouched_clean(*known, *folder_stamp_)) ||
                    remove_note_temporaries(folder_);
  }

  bool claim_temporaries() {
    const std::lock_guard guard(mutex_);
    return !std::exchange(temporaries_claimed_, true);
  }

  // The next published batch nobody checks yet; null once none is left and
  // the reading is done (or abandoned).
  Batch* next_batch(bool wait) {
    std::unique_lock guard(mutex_);
    if (wait) ready_.wait(guard, [&] { return abandoned_ || next_ < batches_.size() || reading_done_; });
    if (abandoned_ || next_ >= batches_.size()) return nullptr;
    return batches_[next_++].get();
  }

  // The record in `known` of the note at `position` of the table: records
  // are kept in the table's order, so it is usually at the same position.
  const NoteFileRecord* known_record(const NoteFileRecords& known, std::size_t position, const std::string& id) const {
    const auto& records = known.records;
    if (position < records.size() && records[position].id == id) return &records[position];
    std::call_once(index_once_, [&] {
      for (const NoteFileRecord& record : records) index_.emplace(record.id, &record);
    });
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : it->second;
  }

  void check(Batch& batch, std::string& buffer, platform::FolderFileReader& files) const {
    const std::size_t count = batch.notes.size();
    batch.found.assign(count, Found::differs);
    batch.vouchers.assign(count, nullptr);
    if (recording_) batch.stamps.resize(count);
    if (folder_fd_ < 0) return;
    const NoteFileRecords* const known = this->known();
    for (std::size_t i = 0; i < count; ++i) {
      const Note& note = batch.notes[i];
      if (!is_note_file_id(note.id)) continue;
      if (const NoteFileRecord* record = known ? known_record(*known, batch.first + i, note.id) : nullptr) {
        const auto now = platform::regular_file_stamp_at(folder_fd_, NoteFileName(note.id).c_str());
        if (now && record_vouches(*record, note, *now, known->taken_at)) {
          batch.found[i] = Found::vouched;
          batch.vouchers[i] = record;
          continue;
        }
      }
      if (note_file_holds(files, note, buffer, recording_ ? &batch.stamps[i] : nullptr)) {
        batch.found[i] = Found::compared;
      }
    }
  }

  // The reading thread, once the reading is done.
  void check_published() {
    std::string buffer;
    platform::FolderFileReader files(folder_fd_);
    while (Batch* batch = next_batch(false)) check(*batch, buffer, files);
  }

  // A helper thread.
  void help() {
    if (claim_temporaries()) clear_temporaries();
    std::string buffer;
    platform::FolderFileReader files(folder_fd_);
    while (Batch* batch = next_batch(true)) check(*batch, buffer, files);
  }

  // Constant after construction.
  const std::filesystem::path folder_;
  const int folder_fd_;
  const std::optional<FileStamp> folder_stamp_;
  const KnownRecords known_;
  const bool recording_;

  // Written by the thread that claimed the temporaries, read after finish().
  bool folder_clean_ = false;

  // The known records by id, built once by the first thread that needs it.
  mutable std::once_flag index_once_;
  mutable std::unordered_map<std::string_view, const NoteFileRecord*> index_;

  // The reading thread's own.
  Batch current_;
  std::size_t added_ = 0;
  std::size_t max_helpers_ = 0;
  std::vector<std::jthread> helpers_;

  // Guarded by mutex_. A published batch is only touched again by the one
  // thread that claimed it (next_), and by the reading thread after the
  // helpers are joined.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::size_t next_ = 0;
  bool reading_done_ = false;
  bool abandoned_ = false;
  bool temporaries_claimed_ = false;
};

// Every note of the table (archived ones included), with only id, title,
// body and updated_at filled, handed to `checks` in the table's order.
// Errors: `store_locked`, `storage_error`.
Result<void> read_note_contents(WorkspaceStore& store, NoteFileChecks& checks) {
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto stmt = lock->connection().prepare("SELECT id,title,body,updated_at FROM notes");
  if (!stmt) return fail(stmt.error());
  return sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
    Note note;
    std::string* texts[] = {&note.id, &note.title, &note.body, &note.updated_at};
    for (int column = 0; column < 4; ++column) {
      auto text = row.text(column);
      if (!text) return fail(text.error());
      *texts[column] = std::move(*text);
    }
    checks.add(std::move(note));
    return {};
  });
}

// Keeps the records of the files found holding their notes: those the known
// records vouched for and those read, and `clean_folder`. Files written by
// this batch are not recorded: their change time is not older than the
// moment of the recording, so the next opening reads them (and records them
// then). Nothing is written when the records stay the same.
void record_checked_files(NoteFileRecording& recording, const NoteFileChecks& checks,
                          const std::vector<std::unique_ptr<NoteFileChecks::Batch>>& batches,
                          const std::optional<FileStamp>& clean_folder) {
  const NoteFileRecords* const known = checks.known();
  const std::size_t known_count = known ? known->records.size() : 0;
  std::size_t vouched = 0;
  std::size_t read = 0;
  for (const auto& batch : batches) {
    vouched += static_cast<std::size_t>(std::ranges::count(batch->found, NoteFileChecks::Found::vouched));
    read += static_cast<std::size_t>(std::ranges::count(batch->found, NoteFileChecks::Found::compared));
  }
  if (read == 0 && vouched == known_count && known != nullptr && known->clean_folder == clean_folder) return;
  std::vector<NoteFileRecord> records;
  records.reserve(vouched + read);
  for (const auto& batch : batches) {
    for (std::size_t i = 0; i < batch->notes.size(); ++i) {
      if (batch->found[i] == NoteFileChecks::Found::compared) {
        records.push_back(note_file_record(batch->notes[i], batch->stamps[i]));
      } else if (batch->found[i] == NoteFileChecks::Found::vouched) {
        records.push_back(*batch->vouchers[i]);
      }
    }
  }
  (void)recording.commit(records, clean_folder);
}

// The temporaries written so far and the files they are to replace.
struct PendingFiles {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;  // temporary, target
  void discard() {
    for (const auto& move : moves) platform::remove_file(move.first);  // failures ignored
    moves.clear();
  }
};

}  // namespace

// Why a crash cannot tear a note file: until step 3 no note file is touched,
// only new temporaries are written. Step 2 makes every temporary durable
// before any of them gets a note's name, so a rename in step 3 only ever
// points a name at complete, durable content; a crash between two renames
// leaves some files old and some new, each whole. Step 4 makes the renames
// themselves durable. Temporaries a crash leaves behind are removed at the
// next batch (step 1), and that batch writes again whatever is still old:
// the database stays the source of truth.
Result<void> refresh_note_files(WorkspaceStore& store) {
  const std::filesystem::path folder = store.folder() / kNotesFolderName;
  // Note files are compared through the folder's descriptor: no path is
  // resolved again for each of them. Without it every note is written.
  auto opened = platform::open_folder(folder);
  const platform::UniqueFd folder_fd = opened ? std::move(*opened) : platform::UniqueFd();
  // The new records are taken from this moment on, before any file is
  // examined.
  const std::optional<FileStamp> folder_stamp =
      folder_fd.valid() ? platform::stamp_of(folder_fd.get()) : std::nullopt;
  const bool examined = folder_stamp.has_value();
  std::optional<NoteFileRecording> recording =
      examined ? NoteFileRecording::start(store.folder(), folder_stamp->device) : std::nullopt;
  NoteFileChecks checks(folder, folder_fd.get(), folder_stamp,
                        examined ? read_records_aside(store.folder()) : KnownRecords(),
                        recording ? std::optional(recording->taken_at()) : std::nullopt);
  if (auto read = read_note_contents(store, checks); !read) return fail(read.error());
  const auto& batches = checks.finish();  // 1 and the checks

  // The notes whose file must be written, in the table's order. While every
  // id can name a file the order changes nothing; otherwise they go newest
  // first, so an id that cannot name a file stops the batch after the newer
  // notes got their files.
  std::vector<const Note*> notes;
  bool all_named = true;
  for (const auto& batch : batches) {
    for (std::size_t i = 0; i < batch->notes.size(); ++i) {
      if (batch->found[i] != NoteFileChecks::Found::differs) continue;
      notes.push_back(&batch->notes[i]);
      all_named = all_named && is_note_file_id(batch->notes[i].id);
    }
  }
  if (!all_named) {
    std::ranges::stable_sort(notes, [](const Note* a, const Note* b) { return a->updated_at > b->updated_at; });
  }

  PendingFiles pending;
  // Steps 2 to 4 for the temporaries written so far.
  const auto commit = [&]() -> Result<void> {
    if (pending.moves.empty()) return {};
    if (!platform::sync_file_system(folder)) {  // 2
      pending.discard();
      return fail(io_error());
    }
    for (std::size_t i = 0; i < pending.moves.size(); ++i) {  // 3
      if (!platform::rename_path(pending.moves[i].first, pending.moves[i].second)) {
        pending.moves.erase(pending.moves.begin(), pending.moves.begin() + static_cast<std::ptrdiff_t>(i));
        pending.discard();
        return fail(io_error());
      }
    }
    pending.moves.clear();
    if (!platform::sync_directory(folder)) return fail(io_error());  // 4
    return {};
  };

  for (const Note* each : notes) {
    const Note& note = *each;
    auto path = note_file_path(store, note);
    if (!path) {
      // The notes before it still get their files, as a write of one note
      // at a time would have left them.
      if (auto committed = commit(); !committed) return committed;
      return fail(path.error());
    }
    const std::string content = note_markdown(note);
    auto temporary = temporary_path_for(*path);
    if (!temporary) {
      pending.discard();
      return fail(temporary.error());
    }
    platform::UniqueFd fd = platform::create_new_file(*temporary);
    if (!fd.valid()) {
      pending.discard();
      return fail(io_error());
    }
    pending.moves.emplace_back(std::move(*temporary), std::move(*path));
    if (!platform::write_all(fd.get(), content) || !fd.close()) {
      pending.discard();
      return fail(io_error());
    }
  }
  if (auto committed = commit(); !committed) return committed;

  if (recording) {
    // The folder's stamp now, after this batch's own renames: while it stays
    // the same, the folder still holds no temporary.
    const std::optional<FileStamp> now =
        checks.folder_found_clean() ? platform::stamp_of(folder_fd.get()) : std::nullopt;
    record_checked_files(*recording, checks, batches, now);
  }
  return {};
}

}  // namespace tesmora::workspace
