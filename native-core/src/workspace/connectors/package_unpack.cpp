#include "workspace/connectors/package_unpack.hpp"

#include <memory>
#include <vector>

#include <zip.h>

#include "core/split.hpp"
#include "platform/folder_tree.hpp"
#include "workspace/connectors/installed_files.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/safe_path.hpp"

namespace tesmora::workspace {
namespace {

constexpr std::size_t kCopyBlockBytes = 65'536;
constexpr zip_uint32_t kUnixFileTypeMask = 0xf000;
constexpr zip_uint32_t kUnixSymbolicLink = 0xa000;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive over `bytes`, which must outlive it. Opened without libzip's
// consistency check (ZIP_CHECKCONS), which would refuse duplicate names at
// open: those must fail when the second file is created.
Archive open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) zip_source_free(source);
  zip_error_fini(&error);
  return Archive(archive);
}

// Copies the content of `entry` into the new file `name` in `root`; returns
// the bytes copied, at most `budget` + 1.
Result<std::uint64_t> write_entry(int root, std::string_view name, zip_file_t* entry, std::uint64_t budget) {
  auto segments = split_text(name, '/');
  const auto file_name = segments.back();
  segments.pop_back();
  auto folder = platform::make_folders_beneath(root, segments);
  if (!folder) return fail(install_io_error(folder.error()));
  auto file = platform::create_file_in(folder->get(), file_name);
  if (!file) return fail(install_io_error(file.error()));

  std::vector<char> block(kCopyBlockBytes);
  std::uint64_t copied = 0;
  while (copied <= budget) {
    // Reading on until zip_fread gives 0 is what makes libzip check the CRC.
    const auto allowance = std::min<std::uint64_t>(block.size(), budget + 1 - copied);
    const zip_int64_t n = zip_fread(entry, block.data(), allowance);
    if (n < 0) return fail(install_failed_error());
    if (n == 0) break;
    if (auto error = platform::write_fully(file->get(), std::string_view(block.data(), static_cast<std::size_t>(n)))) {
      return fail(install_io_error(error));
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (!file->close()) return fail(install_failed_error());
  return copied;
}

}  // namespace

Result<std::uint64_t> extract_connector_package(std::string_view bytes, const std::filesystem::path& folder,
                                                const PackageLimits& limits) {
  const Archive archive = open_archive(bytes);
  if (!archive) return fail(not_genuine_error());
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries) return fail(not_genuine_error());

  auto root = platform::open_folder(folder);
  if (!root) return fail(install_io_error(root.error()));
  std::uint64_t budget = limits.max_unpacked_bytes;
  std::uint64_t files = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0) return fail(not_genuine_error());
    const bool encrypted =
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || stat.encryption_method != ZIP_EM_NONE;
    const bool method_allowed = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                                (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
    if (encrypted || !method_allowed) return fail(not_genuine_error());
    const Entry entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) return fail(not_genuine_error());

    // UTF-8 when the entry's language-encoding flag is set, else code page
    // 437, converted to UTF-8.
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) return fail(not_genuine_error());
    const std::string_view name(raw_name);
    if (name.ends_with('/') || name.ends_with('\\')) continue;

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes) != 0) {
      return fail(not_genuine_error());
    }
    if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink) {
      return fail(not_genuine_error());
    }
    if (!is_safe_relative_path(name)) return fail(not_genuine_error());

    auto copied = write_entry(root->get(), name, entry.get(), budget);
    if (!copied) return fail(copied.error());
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
  if (*written != *listed + 1) return fail(not_genuine_error());
  return {};
}

}  // namespace tesmora::workspace
