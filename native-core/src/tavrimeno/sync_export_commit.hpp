// Placing one file below a folder the user chose without ever replacing a
// different file: the exports of the sync engine, and the Money S3 exchange
// of the Tavrimeno rooms, write their files through this.
//
// Folders are made so that nothing outside the chosen folder is touched: the
// deepest existing ancestor of the file's folder is resolved first and must
// lie inside the chosen folder; the missing folders below it are then made
// one at a time, each opened without following a link. After that the
// file's folder is resolved again and checked, so a link placed meanwhile
// is caught too.
//
// The file itself appears through a hard link from a finished temporary
// file (temporary_file_name(temporary_prefix): an export attempt passes its
// own prefix so the store's clean-up after a crash finds exactly its files;
// held by its writer until it is removed, so that clean-up never takes it
// from a live writer),
// which never replaces an entry that exists (or appeared meanwhile).
//
// Any thread may call it; two writers of one target cannot both win.
#pragma once

#include <filesystem>
#include <string_view>

#include "tavrimeno/connect_error.hpp"

namespace tesmora::tavrimeno {

// Places `content` at `target` below `folder` (an existing folder in the
// canonical form canonical_folder() gives). Succeeds when the file was
// created, or when a regular file with exactly `content` is already there
// (nothing is written then). Errors:
//   sync_storage          no parent folder; a folder cannot be made; the
//                         parent cannot be resolved; the temporary file
//                         cannot be written; the existing entry cannot be
//                         examined or read (a folder, a device)
//   sync_path_invalid     the parent folder resolves outside `folder`, or
//                         its path climbs with ".." where folders are made
//   sync_output_conflict  a different file, or a symbolic link, is at the
//                         target; or the target appeared while the file was
//                         being committed
// An existing file is never changed. Folders made before a failure stay.
[[nodiscard]] ConnectResult<void> commit_export_file(const std::filesystem::path& folder,
                                                     const std::filesystem::path& target, std::string_view content,
                                                     std::string_view temporary_prefix = {});

}  // namespace tesmora::tavrimeno
