#include "tavrimeno/sync_export_commit.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_store.hpp"
#include "tavrimeno/sync_workflow_check.hpp"

namespace tesmora::tavrimeno {

namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& folder) { return path_within(path.native(), folder.native()); }

// Makes `parent` and its missing ancestors without stepping outside
// `folder`:
//   1. walks up from `parent` to the deepest entry that exists (links
//      followed, as any later lookup would follow them);
//   2. resolves it: it must lie inside `folder`, or nothing is made;
//   3. makes the missing folders below it one at a time from that resolved
//      folder, each opened without following a link, so a link planted on
//      the way is refused rather than walked through. A ".." among them
//      would climb out of a folder just made: refused.
ConnectResult<void> make_parent_folders(const fs::path& folder, const fs::path& parent) {
  fs::path existing = parent;
  std::vector<std::string> missing;  // innermost first
  std::error_code error;
  for (;;) {
    const auto status = fs::status(existing, error);
    if (status.type() != fs::file_type::not_found) {
      if (error) return std::unexpected(errors::sync_storage());
      break;
    }
    if (!existing.has_relative_path()) return std::unexpected(errors::sync_storage());
    missing.push_back(existing.filename().native());
    existing = existing.parent_path();
    if (existing.empty()) return std::unexpected(errors::sync_storage());
  }
  const fs::path resolved = fs::canonical(existing, error);
  if (error) return std::unexpected(errors::sync_storage());
  if (!is_within(resolved, folder)) return std::unexpected(errors::sync_path_invalid());
  if (missing.empty()) return {};

  std::vector<std::string_view> segments;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it == "..") return std::unexpected(errors::sync_path_invalid());
    if (it->empty() || *it == ".") continue;
    segments.push_back(*it);
  }
  auto root = platform::open_folder(resolved);
  if (!root) return std::unexpected(errors::sync_storage());
  auto made = platform::make_folders_beneath(root->get(), segments);
  if (!made) return std::unexpected(errors::sync_storage());
  return {};
}

// The target exists: accepted only when it is a regular file holding
// exactly `content`. Reads at most one byte more than `content`, so a large
// file is told apart without reading it whole.
ConnectResult<void> accept_existing(const fs::path& target, std::string_view content) {
  std::error_code error;
  const auto status = fs::symlink_status(target, error);
  if (error) return std::unexpected(errors::sync_storage());
  if (status.type() == fs::file_type::symlink) return std::unexpected(errors::sync_output_different_file());
  // A folder, a device or a pipe cannot be read as a file (a pipe would
  // block the read).
  if (status.type() != fs::file_type::regular) return std::unexpected(errors::sync_storage());
  const auto existing = platform::read_file_prefix(target, content.size() + 1);
  if (existing.status != platform::FilePrefix::Status::read) return std::unexpected(errors::sync_storage());
  if (existing.bytes != content) return std::unexpected(errors::sync_output_different_file());
  return {};
}

}  // namespace

ConnectResult<void> commit_export_file(const fs::path& folder, const fs::path& target, std::string_view content,
                                       std::string_view temporary_prefix) {
  if (!target.has_parent_path() || !target.has_filename()) return std::unexpected(errors::sync_storage());
  const fs::path parent = target.parent_path();
  if (auto made = make_parent_folders(folder, parent); !made) return made;

  std::error_code error;
  const fs::path resolved_parent = fs::canonical(parent, error);
  if (error) return std::unexpected(errors::sync_storage());
  if (!is_within(resolved_parent, folder)) return std::unexpected(errors::sync_path_invalid());

  const auto status = fs::status(target, error);
  if (status.type() != fs::file_type::not_found) return accept_existing(target, content);

  // Write the whole file under a temporary name, then give it its real name
  // with link(2), which fails when anything of that name exists by now. The
  // temporary file is held from its creation until it is removed, so a
  // clean-up after a crash never takes it from a writer still at work.
  const fs::path temporary = parent / temporary_file_name(temporary_prefix);
  platform::UniqueFd file = platform::create_new_held_file(temporary);
  if (!file.valid()) return std::unexpected(errors::sync_storage());
  if (!platform::write_all(file.get(), content) || !platform::sync_fd(file.get())) {
    (void)platform::remove_file(temporary);
    return std::unexpected(errors::sync_storage());
  }
  const bool linked = platform::create_hard_link(temporary, target);
  (void)platform::remove_file(temporary);
  file.close();
  if (!linked) return std::unexpected(errors::sync_output_not_committed());
  if (!platform::sync_directory(parent)) return std::unexpected(errors::sync_storage());
  return {};
}

}  // namespace tesmora::tavrimeno
