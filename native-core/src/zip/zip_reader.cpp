/*
 * Opens an in-memory ZIP through libzip and hands out its entries' details and content. entry()
 * and read() both go through Archive::open_entry, so an entry that is described has also passed
 * the method check and opened once. Failures come back as empty optionals or a ReadFault.
 */
#include "zip/zip_reader.hpp"

#include <algorithm>
#include <vector>

#include <zip.h>

namespace tesmora::zip {
namespace {

constexpr std::size_t kReadBlockBytes = 65'536;
constexpr zip_uint32_t kUnixFileTypeMask = 0xf000;
constexpr zip_uint32_t kUnixSymbolicLink = 0xa000;
constexpr zip_uint32_t kUnixOwnerExecute = 0100;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using OpenEntry = std::unique_ptr<zip_file_t, EntryCloser>;

bool method_allowed(const zip_stat_t& stat) {
  // A field of zip_stat_t counts only when its valid bit is set, so an entry whose method libzip
  // could not tell is refused.
  const bool plain = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method == ZIP_EM_NONE;
  const bool known = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
                     (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
  return plain && known;
}

}  // namespace

// Sole owner of the libzip handle; copying is deleted because two owners would discard it twice.
// zip_discard closes without writing anything back.
struct ZipReader::Archive {
  explicit Archive(zip_t* archive) : handle(archive) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() { zip_discard(handle); }

  // The entry opened for reading, when its method is allowed.
  OpenEntry open_entry(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle, index, 0, &stat) != 0 || !method_allowed(stat)) return nullptr;
    return OpenEntry(zip_fopen_index(handle, index, 0));
  }

  zip_t* handle;
};

std::optional<ZipReader> ZipReader::open(std::string_view bytes) {
  // libzip takes no bytes at all for a new, empty archive; from outside
  // they are no archive.
  if (bytes.empty()) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open passes the source to the archive; after a failed one it is still ours to
    // free.
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipReader(std::make_unique<Archive>(archive));
}

ZipReader::ZipReader(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// Defaulted here, where Archive is complete, as unique_ptr needs to delete it.
ZipReader::~ZipReader() = default;

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_->handle, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<EntryInfo> ZipReader::entry(std::uint64_t index) const {
  // Opened only as a test and closed again at once.
  if (!archive_->open_entry(index)) return std::nullopt;
  // UTF-8 when the entry's language-encoding flag is set, else code page
  // 437, converted to UTF-8.
  const char* name = zip_get_name(archive_->handle, index, ZIP_FL_ENC_STRICT);
  if (name == nullptr) return std::nullopt;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_->handle, index, 0, &opsys, &attributes) != 0) {
    return std::nullopt;
  }
  EntryInfo info;
  info.name = name;
  info.folder = info.name.ends_with('/') || info.name.ends_with('\\');
  // Unix keeps the mode in the upper 16 bits: 0xa1ff0000 gives 0xa1ff, masked to 0xa000, a link.
  info.symbolic_link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileTypeMask) == kUnixSymbolicLink;
  info.owner_executable = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixOwnerExecute) != 0;
  return info;
}

std::expected<std::uint64_t, ReadFault> ZipReader::read(std::uint64_t index, std::uint64_t max_bytes,
                                                        const std::function<bool(std::string_view)>& sink) const {
  const OpenEntry entry = archive_->open_entry(index);
  if (!entry) return std::unexpected(ReadFault::unreadable);
  std::vector<char> block(kReadBlockBytes);
  std::uint64_t total = 0;
  // With max_bytes 10, a 10-byte entry leaves an allowance of 1, and that read returns 0 at the
  // end; a longer entry stops at total 11.
  while (total <= max_bytes) {
    // Reading on until zip_fread gives 0 is what makes libzip check the CRC.
    const auto allowance = std::min<std::uint64_t>(block.size(), max_bytes + 1 - total);
    const zip_int64_t n = zip_fread(entry.get(), block.data(), allowance);
    if (n < 0) return std::unexpected(ReadFault::damaged);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The view points into block, which the next pass overwrites, so a sink must copy what it
    // keeps. Pieces arrive before the CRC is checked, so a later damaged fault also covers those
    // already handed over.
    if (!sink(std::string_view(block.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(ReadFault::stopped);
    }
  }
  return total;
}

std::expected<std::string, ReadFault> ZipReader::read_all(std::uint64_t index, std::uint64_t max_bytes) const {
  std::string content;
  auto read_bytes = read(index, max_bytes, [&](std::string_view piece) {
    content.append(piece);
    return true;
  });
  // On a fault the partial content is dropped.
  if (!read_bytes) return std::unexpected(read_bytes.error());
  return content;
}

}  // namespace tesmora::zip
