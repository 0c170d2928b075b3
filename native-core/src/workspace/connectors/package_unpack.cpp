/*
 * Turns a ZIP held in memory into a folder that matches its signed file list. Each entry is
 * checked, then streamed to disk by write_entry under one byte budget shared by the whole archive.
 * Once the files are on disk, the folder is read back and compared with the manifest, and the two
 * file counts are matched.
 */
#include "workspace/connectors/package_unpack.hpp"

#include "core/split.hpp"
#include "platform/folder_tree.hpp"
#include "workspace/connectors/installed_files.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/safe_path.hpp"
#include "zip/zip_reader.hpp"

namespace tesmora::workspace {
namespace {

// A file made on Unix with its owner's execute bit (a runtime program) is
// created 0755, every other 0644: no setuid, setgid or sticky bit ever
// comes from an archive.
unsigned file_mode(const zip::EntryInfo& entry) { return entry.owner_executable ? 0755 : 0644; }

// Copies the content of entry `index` into the new file `name` in `root`;
// returns the bytes copied, at most `budget` + 1.
Result<std::uint64_t> write_entry(int root, std::string_view name, unsigned mode, const zip::ZipReader& archive,
                                  std::uint64_t index, std::uint64_t budget) {
  // "bin/a/run" gives the folders "bin" and "a" and the file "run"; a name without a slash leaves
  // no folders. The name must already have passed is_safe_relative_path.
  auto segments = split_text(name, '/');
  const auto file_name = segments.back();
  segments.pop_back();
  auto folder = platform::make_folders_beneath(root, segments);
  if (!folder) return fail(install_io_error(folder.error()));
  auto file = platform::create_file_in(folder->get(), file_name, mode);
  if (!file) return fail(install_io_error(file.error()));

  // Lives outside the callback because the reader only reports that it was stopped; the reason for
  // the failed write is kept here for the `stopped` branch below.
  std::error_code write_error;
  auto copied = archive.read(index, budget, [&](std::string_view piece) {
    write_error = platform::write_fully(file->get(), piece);
    return !write_error;
  });
  if (!copied) {
    if (copied.error() == zip::ReadFault::stopped) return fail(install_io_error(write_error));
    if (copied.error() == zip::ReadFault::unreadable) return fail(not_genuine_error());
    return fail(install_failed_error());
  }
  // Closing is checked too, since a file system may report a failed write only at this point.
  if (!file->close()) return fail(install_failed_error());
  return *copied;
}

}  // namespace

Result<std::uint64_t> extract_connector_package(std::string_view bytes, const std::filesystem::path& folder,
                                                const PackageLimits& limits) {
  const auto archive = zip::ZipReader::open(bytes);
  if (!archive) return fail(not_genuine_error());
  const std::uint64_t entries = archive->entry_count();
  // Tested before the folder is opened, so an archive with too many entries writes nothing.
  if (entries > limits.max_entries) return fail(not_genuine_error());

  auto root = platform::open_folder(folder);
  if (!root) return fail(install_io_error(root.error()));
  std::uint64_t budget = limits.max_unpacked_bytes;
  std::uint64_t files = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto entry = archive->entry(i);
    if (!entry) return fail(not_genuine_error());
    // Skipped folders count towards max_entries but not towards `files`, which is later compared
    // with the list.
    if (entry->folder) continue;
    if (entry->symbolic_link || !is_safe_relative_path(entry->name)) return fail(not_genuine_error());

    auto copied = write_entry(root->get(), entry->name, file_mode(*entry), *archive, i, budget);
    if (!copied) return fail(copied.error());
    // With 100 bytes left, a 150-byte file comes back as at most 101 and is refused here. This
    // must come before the subtraction, which would otherwise wrap around to a huge budget.
    if (*copied > budget) return fail(not_genuine_error());
    budget -= *copied;
    ++files;
  }
  return files;
}

Result<void> unpack_connector_release(std::filesystem::path staging, std::string bytes,
                                      ConnectorManifest manifest) {
  std::error_code fault;
  std::filesystem::create_directories(staging, fault);
  if (fault) return fail(install_io_error(fault));
  const auto written = extract_connector_package(bytes, staging);
  if (!written) return fail(written.error());
  const auto listed = verify_installed_files(staging, manifest);
  if (!listed) return fail(not_genuine_error());
  // A list of 12 files needs 13 written. verify_installed_files looks only at listed names, so an
  // extra file shows up only in this count.
  if (*written != *listed + 1) return fail(not_genuine_error());
  return {};
}

}  // namespace tesmora::workspace
