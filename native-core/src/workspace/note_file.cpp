#include "workspace/note_file.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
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
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_note_temporary(name)) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
      platform::remove_file(it->path());
    }
  }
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

  for (const Note& note : notes) {
    auto path = note_file_path(store, note);
    if (!path) {
      // The notes before it still get their files, as a write of one note
      // at a time would have left them.
      if (auto committed = commit(); !committed) return committed;
      return fail(path.error());
    }
    const std::string content = note_markdown(note);
    if (platform::file_has_contents(*path, content)) continue;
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
