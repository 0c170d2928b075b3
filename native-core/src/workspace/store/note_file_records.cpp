#include "workspace/store/note_file_records.hpp"

#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/folder_files.hpp"
#include "workspace/store/note.hpp"

namespace tesmora::workspace {

namespace {

// Format: the magic, taken_at, a byte 1 and the stamp of the clean folder (or
// a byte 0), the number of records, each record (id length as 4 bytes, id,
// two keys, stamp), then the key of every byte before it. A stamp is device,
// inode, size, modification and change time. Native byte order: the file
// never leaves the machine, and a file from another one fails the check.
constexpr std::string_view kMagic = "TNFREC01";
constexpr const char* kTemporaryName = "note-files.cache.tmp";
constexpr std::size_t kMaxRecordsFile = std::size_t{1} << 30;

template <class T>
void put(std::string& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_time(std::string& out, FileTime time) {
  put(out, time.seconds);
  put(out, time.nanoseconds);
}

void put_stamp(std::string& out, const FileStamp& stamp) {
  put(out, stamp.device);
  put(out, stamp.inode);
  put(out, stamp.size);
  put_time(out, stamp.modified);
  put_time(out, stamp.changed);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  bool get(T& value) {
    if (bytes_.size() < sizeof value) return false;
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return true;
  }
  bool get_time(FileTime& time) { return get(time.seconds) && get(time.nanoseconds); }
  bool get_stamp(FileStamp& stamp) {
    return get(stamp.device) && get(stamp.inode) && get(stamp.size) && get_time(stamp.modified) &&
           get_time(stamp.changed);
  }
  bool get_text(std::string& text, std::size_t size) {
    if (bytes_.size() < size) return false;
    text.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  std::size_t left() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

std::string records_bytes(FileTime taken_at, const std::vector<NoteFileRecord>& records,
                          const std::optional<FileStamp>& clean_folder) {
  std::string out;
  out.reserve(kMagic.size() + 96 + records.size() * 140);
  out.append(kMagic);
  put_time(out, taken_at);
  put(out, static_cast<std::uint8_t>(clean_folder.has_value()));
  if (clean_folder) put_stamp(out, *clean_folder);
  put(out, static_cast<std::uint64_t>(records.size()));
  for (const NoteFileRecord& record : records) {
    put(out, static_cast<std::uint32_t>(record.id.size()));
    out.append(record.id);
    put(out, record.title_key);
    put(out, record.body_key);
    put_stamp(out, record.stamp);
  }
  put(out, note_text_key(out));
  return out;
}

std::optional<NoteFileRecords> parse_records(std::string_view bytes) {
  std::uint64_t check = 0;
  if (bytes.size() < kMagic.size() + sizeof check || !bytes.starts_with(kMagic)) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - sizeof check);
  std::memcpy(&check, bytes.data() + body.size(), sizeof check);
  if (check != note_text_key(body)) return std::nullopt;

  Reader reader(body.substr(kMagic.size()));
  NoteFileRecords out;
  std::uint8_t has_folder = 0;
  if (!reader.get_time(out.taken_at) || !reader.get(has_folder) || has_folder > 1) return std::nullopt;
  if (has_folder == 1 && !reader.get_stamp(out.clean_folder.emplace())) return std::nullopt;
  std::uint64_t count = 0;
  if (!reader.get(count) || count > reader.left()) return std::nullopt;
  out.records.resize(static_cast<std::size_t>(count));
  for (NoteFileRecord& record : out.records) {
    std::uint32_t id_size = 0;
    if (!reader.get(id_size) || !reader.get_text(record.id, id_size) || !reader.get(record.title_key) ||
        !reader.get(record.body_key) || !reader.get_stamp(record.stamp)) {
      return std::nullopt;
    }
  }
  if (reader.left() != 0) return std::nullopt;
  return out;
}

}  // namespace

std::uint64_t note_text_key(std::string_view text) { return std::hash<std::string_view>{}(text); }

NoteFileRecord note_file_record(const Note& note, const FileStamp& stamp) {
  return NoteFileRecord{
      .id = note.id, .title_key = note_text_key(note.title), .body_key = note_text_key(note.body), .stamp = stamp};
}

bool record_vouches(const NoteFileRecord& record, const Note& note, const FileStamp& now, FileTime taken_at) {
  return record.id == note.id && now == record.stamp && now.size == note.title.size() + note.body.size() + 4 &&
         now.modified < taken_at && now.changed < taken_at && record.title_key == note_text_key(note.title) &&
         record.body_key == note_text_key(note.body);
}

bool folder_vouched_clean(const NoteFileRecords& known, const FileStamp& now) {
  return known.clean_folder == now && now.modified < known.taken_at && now.changed < known.taken_at;
}

std::optional<NoteFileRecords> read_note_file_records(const std::filesystem::path& workspace_folder) {
  const auto file = platform::read_file_prefix(workspace_folder / kNoteFileRecordsName, kMaxRecordsFile);
  if (file.status != platform::FilePrefix::Status::read) return std::nullopt;
  return parse_records(file.bytes);
}

bool write_note_file_records(const std::filesystem::path& workspace_folder, const NoteFileRecords& records) {
  return replace_file_atomically(workspace_folder / kNoteFileRecordsName,
                                 records_bytes(records.taken_at, records.records, records.clean_folder))
      .has_value();
}

// The temporary has a fixed name, so one that a cut-off opening left behind
// is replaced by the next one instead of piling up.
std::optional<NoteFileRecording> NoteFileRecording::start(const std::filesystem::path& workspace_folder,
                                                          std::uint64_t notes_device) {
  const auto temporary = workspace_folder / kTemporaryName;
  platform::remove_file(temporary);
  platform::UniqueFd fd = platform::create_new_file(temporary);
  if (!fd.valid()) return std::nullopt;
  const auto stamp = platform::stamp_of(fd.get());
  if (!stamp || stamp->device != notes_device) {
    fd.close();
    platform::remove_file(temporary);
    return std::nullopt;
  }
  return NoteFileRecording(workspace_folder, std::move(fd), stamp->modified);
}

NoteFileRecording::~NoteFileRecording() {
  if (!fd_.valid()) return;
  fd_.close();
  platform::remove_file(folder_ / kTemporaryName);
}

// Written without fsync: the records only ever let a file go unread, and a
// crash can leave the old records (still true of every file they name, as
// each record holds on its own), the new ones, or a file that fails its key
// (then no records). None of these trusts a file that changed.
bool NoteFileRecording::commit(const std::vector<NoteFileRecord>& records,
                               const std::optional<FileStamp>& clean_folder) {
  if (!fd_.valid()) return false;
  platform::UniqueFd fd = std::move(fd_);
  const auto temporary = folder_ / kTemporaryName;
  if (!platform::write_all(fd.get(), records_bytes(taken_at_, records, clean_folder)) || !fd.close() ||
      !platform::rename_path(temporary, folder_ / kNoteFileRecordsName)) {
    platform::remove_file(temporary);
    return false;
  }
  return true;
}

}  // namespace tesmora::workspace
