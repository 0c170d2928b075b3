#include "tavrimeno/sync_local_files.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "tavrimeno/sync_errors.hpp"
#include "tavrimeno/sync_lifecycle.hpp"

namespace tesmora::tavrimeno {

namespace {

// The part after the last ".", ASCII lower-cased; empty when there is none.
std::string lowercase_extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lowercase(name.substr(dot + 1));
}

bool importer_takes(std::string_view importer, std::string_view extension) {
  if (importer == "ubl-2.1" || importer == "money-s3-xml") return extension == "xml";
  if (importer == "tavrimeno-csv") return extension == "csv";
  return extension == "xml" || extension == "csv" || extension == "json";
}

bool name_may_be_offered(std::string_view name, std::string_view importer) {
  // A name that is not UTF-8 could only be shown in a lossy form, and that
  // form would not open the file again.
  if (!is_valid_utf8(name)) return false;
  if (name.starts_with('.')) return false;
  return importer_takes(importer, lowercase_extension_of(name));
}

// Changed at least the settle time ago, counted in whole seconds, and not in
// the future.
bool settled(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now) {
  if (modified > now) return false;
  return std::chrono::floor<std::chrono::seconds>(now - modified) >= kSourceSettleTime;
}

}  // namespace

std::string import_fingerprint(std::string_view company_id, std::string_view importer,
                               std::string_view content_hash) {
  std::string text;
  text.reserve(company_id.size() + importer.size() + content_hash.size() + 2);
  text.append(company_id).append(":").append(importer).append(":").append(content_hash);
  return sha256_hex(text);
}

namespace {

// Step 1 of a stable read: what stands at `path` before it is opened.
ConnectResult<platform::EntryStatus> source_before_read(platform::LocalFiles& files,
                                                        const std::filesystem::path& path) {
  const auto before = files.status_no_follow(path);
  if (!before) return std::unexpected(errors::sync_storage());
  if (before->kind != platform::EntryKind::regular || before->size == 0 || before->size > kMaxSourceFileBytes) {
    return std::unexpected(errors::sync_source_invalid());
  }
  return *before;
}

// Step 3: `read` bytes were read from the file `opened`; it must be the
// file checked in step 1 and still stand at the path: a file swapped in
// between (a link cannot be opened at all) is another file, however its size
// and time look.
ConnectResult<void> source_unchanged_after_read(platform::LocalFiles& files, const std::filesystem::path& path,
                                                const platform::EntryStatus& before,
                                                const platform::EntryStatus& opened, std::uint64_t read) {
  const auto after = files.status_no_follow(path);
  if (!after) return std::unexpected(errors::sync_storage());
  const bool same_file = opened.same_file(before) && after->same_file(before);
  if (!same_file || after->size != before.size || after->modified != before.modified || read != before.size) {
    return std::unexpected(errors::sync_file_changed());
  }
  return {};
}

struct SourceDigest {
  std::uint64_t size = 0;
  std::string sha256_hex;
};

// read_stable_source_file for a scan, which keeps only the size and digest:
// the same checks, the bytes hashed as they are read.
ConnectResult<SourceDigest> hash_stable_source_file(platform::LocalFiles& files, const std::filesystem::path& path) {
  const auto before = source_before_read(files, path);
  if (!before) return std::unexpected(before.error());
  auto hashed = files.hash_regular_file(path, kMaxSourceFileBytes + 1);
  if (!hashed) return std::unexpected(errors::sync_storage());
  if (auto stable = source_unchanged_after_read(files, path, *before, hashed->opened, hashed->size); !stable) {
    return std::unexpected(stable.error());
  }
  return SourceDigest{hashed->size, std::move(hashed->sha256_hex)};
}

}  // namespace

ConnectResult<std::string> read_stable_source_file(platform::LocalFiles& files, const std::filesystem::path& path) {
  const auto before = source_before_read(files, path);
  if (!before) return std::unexpected(before.error());
  auto read = files.read_regular_file(path, kMaxSourceFileBytes + 1);
  if (!read) return std::unexpected(errors::sync_storage());
  if (auto stable = source_unchanged_after_read(files, path, *before, read->opened, read->bytes.size()); !stable) {
    return std::unexpected(stable.error());
  }
  return std::move(read->bytes);
}

ConnectResult<std::vector<LocalFile>> scan_import_folder(platform::LocalFiles& files, const Workflow& workflow,
                                                  const SyncState& state,
                                                  std::chrono::system_clock::time_point now) {
  std::vector<LocalFile> found;
  if (!workflow.import_enabled) return found;

  const std::filesystem::path folder = workflow.import_folder;
  auto names = files.list_folder(folder);
  if (!names) return std::unexpected(errors::sync_storage());

  std::unordered_set<std::string_view> queued = folded_fingerprints(state.finished, kImportDirection);
  for (const auto& transfer : state.transfers) {
    if (transfer.direction == kImportDirection) queued.insert(transfer.fingerprint);
  }

  for (const std::string& name : *names) {
    if (!name_may_be_offered(name, workflow.importer)) continue;
    const std::filesystem::path path = folder / name;
    const auto status = files.status_no_follow(path);
    if (!status) return std::unexpected(errors::sync_storage());
    // Folders, links and special files are passed over before any open.
    if (status->kind != platform::EntryKind::regular) continue;
    if (status->size == 0 || status->size > kMaxSourceFileBytes) continue;
    if (!settled(status->modified, now)) continue;

    auto digest = hash_stable_source_file(files, path);
    if (!digest) return std::unexpected(digest.error());
    LocalFile file;
    file.name = name;
    file.size = digest->size;
    file.hash = std::move(digest->sha256_hex);
    file.already_queued = queued.contains(import_fingerprint(workflow.company_id, workflow.importer, file.hash));
    found.push_back(std::move(file));
    if (found.size() == kMaxScannedFiles) break;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const LocalFile& a, const LocalFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace tesmora::tavrimeno
