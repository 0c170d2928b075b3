#include "workspace/note_file.hpp"

#include <algorithm>

#include "core/atomic_file.hpp"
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

Result<void> refresh_note_markdown(const WorkspaceStore& store, const Note& note) {
  auto path = note_file_path(store, note);
  if (!path) return fail(path.error());
  const std::string content = note_markdown(note);
  if (platform::file_has_contents(*path, content)) return {};
  return replace_file_atomically(*path, content);
}

}  // namespace tesmora::workspace
