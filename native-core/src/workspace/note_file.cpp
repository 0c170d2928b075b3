#include "workspace/note_file.hpp"

#include <algorithm>

#include "core/atomic_file.hpp"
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

Result<void> export_note_markdown(const WorkspaceStore& store, const Note& note) {
  // The id becomes a file name: anything but the plain form could leave the
  // notes folder or name another file.
  if (!is_note_file_id(note.id)) return fail(invalid_note_id());
  return replace_file_atomically(store.folder() / kNotesFolderName / (note.id + ".md"),
                                 note_markdown(note));
}

}  // namespace tesmora::workspace
