#include "workspace/note_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/local_files.hpp"
#include "workspace/errors.hpp"
#include "workspace/note.hpp"
#include "workspace/store.hpp"

namespace tesmora::workspace {

bool is_note_file_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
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

// A temporary of replace_file_atomically beside a note file:
// "<note id>.<random id>.tmp".
bool is_note_temporary(const std::string& name) {
  if (!name.ends_with(".tmp")) return false;
  const auto dot = name.find('.');
  return dot != std::string::npos && is_note_file_id(std::string_view(name).substr(0, dot));
}

// Removes the temporaries a cut-off batch (or a cut-off single write) left in
// the notes folder. Only regular files are touched.
void remove_note_temporaries(const std::filesystem::path& folder) {
  auto& files = platform::system_local_files();
  const auto names = files.list_folder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_note_temporary(name)) continue;
    const auto path = folder / name;
    const auto status = files.status_no_follow(path);
    if (status && status->kind == platform::EntryKind::regular) platform::remove_file(path);
  }
}

// Whether the entry `name` of the folder open as `folder_fd` is a regular
// file holding exactly note_markdown(note). The size (fstat) rules out most
// changed files before any byte is read; the read asks one byte more than
// expected to tell a file that grew in between apart. `buffer` is reused
// from note to note.
bool note_file_holds(int folder_fd, const std::string& name, const Note& note, std::string& buffer) {
  const std::size_t expected = note.title.size() + note.body.size() + 4;
  platform::UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != expected) {
    return false;
  }
  if (buffer.size() < expected + 1) buffer.resize(expected + 1);
  std::size_t filled = 0;
  while (filled < expected + 1) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, expected + 1 - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled != expected) return false;
  const std::string_view held(buffer.data(), filled);
  return held.starts_with("# ") && held.substr(2, note.title.size()) == note.title &&
         held.substr(2 + note.title.size(), 2) == "\n\n" && held.substr(4 + note.title.size()) == note.body;
}

// For each note whose id can name a file, whether its file in the folder
// open as `folder_fd` already holds its content. The checks only read, so a
// large batch is split over a few threads; a thread that cannot be started
// leaves its share to this one.
std::vector<char> files_holding_their_notes(int folder_fd, const std::vector<Note>& notes) {
  std::vector<char> holds(notes.size(), 0);
  const auto check = [&](std::size_t begin, std::size_t end) {
    std::string buffer;
    for (std::size_t i = begin; i < end; ++i) {
      const Note& note = notes[i];
      holds[i] = is_note_file_id(note.id) && note_file_holds(folder_fd, note.id + ".md", note, buffer);
    }
  };
  constexpr std::size_t kNotesPerThread = 2048;
  constexpr std::size_t kMaxThreads = 4;
  const std::size_t threads = std::clamp<std::size_t>(notes.size() / kNotesPerThread, 1, kMaxThreads);
  const std::size_t share = (notes.size() + threads - 1) / threads;
  {
    std::vector<std::jthread> workers;
    std::size_t begin = share;
    for (; begin < notes.size(); begin += share) {
      const std::size_t end = std::min(notes.size(), begin + share);
      try {
        workers.emplace_back(check, begin, end);
      } catch (const std::system_error&) {
        check(begin, end);
      }
    }
    check(0, std::min(notes.size(), share));
  }  // joins the workers
  return holds;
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
Result<void> refresh_note_files(const WorkspaceStore& store, const std::vector<Note>& notes) {
  const std::filesystem::path folder = store.folder() / kNotesFolderName;
  remove_note_temporaries(folder);  // 1

  // Note files are compared through the folder's descriptor: no path is
  // resolved again for each of them.
  const platform::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<char> holds = folder_fd.valid() ? files_holding_their_notes(folder_fd.get(), notes)
                                                     : std::vector<char>(notes.size(), 0);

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

  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    auto path = note_file_path(store, note);
    if (!path) {
      // The notes before it still get their files, as a write of one note
      // at a time would have left them.
      if (auto committed = commit(); !committed) return committed;
      return fail(path.error());
    }
    if (holds[i]) continue;
    const std::string content = note_markdown(note);
    auto id = random_id();
    if (!id) {
      pending.discard();
      return fail(id.error());
    }
    auto temporary = temporary_path_for(*path, *id);
    platform::UniqueFd fd = platform::create_new_file(temporary);
    if (!fd.valid()) {
      pending.discard();
      return fail(io_error());
    }
    pending.moves.emplace_back(temporary, std::move(*path));
    if (!platform::write_all(fd.get(), content) || !fd.close()) {
      pending.discard();
      return fail(io_error());
    }
  }
  return commit();
}

}  // namespace tesmora::workspace
