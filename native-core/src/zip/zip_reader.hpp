// Reading a ZIP archive held in memory that came from outside (a connector
// package, a service's export), through libzip.
//
// What this layer decides for every caller:
//   - an entry is readable only when it is not encrypted and its method is
//     stored or deflate;
//   - content is counted as it is inflated, never by the sizes the archive
//     declares, and never more than the caller's limit plus one byte is
//     inflated;
//   - reading an entry to its end makes libzip check its CRC.
// What a name may be is each caller's own rule.
//
// Usage:
//   auto archive = zip::ZipReader::open(bytes);
//   if (!archive) return refuse();
//   for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
//     auto entry = archive->entry(i);
//     if (!entry) return refuse();
//     if (entry->folder) continue;
//     auto content = archive->read_all(i, limit);
//   }
//
// Threads: a ZipReader belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tesmora::zip {

struct EntryInfo {
  // The entry's name as UTF-8 (names not flagged UTF-8 are read as code
  // page 437 and converted). libzip turns a NUL byte inside a name into a
  // space, so a name never holds one.
  std::string name;
  // The name ends with "/" or "\".
  bool folder = false;
  // Made on Unix with the file type bits of a symbolic link (0xA000).
  bool symbolic_link = false;
  // Made on Unix with the owner's execute permission bit set.
  bool owner_executable = false;
};

enum class ReadFault {
  unreadable,  // the entry cannot be opened (see EntryInfo's rules)
  damaged,     // its data cannot be inflated, or its CRC does not match
  stopped,     // the caller's sink asked to stop
};

class ZipReader {
 public:
  // The archive over `bytes`, which must outlive the reader; empty when the
  // bytes are not a ZIP archive libzip can open (no bytes at all included). Opened without libzip's
  // consistency check, which would refuse duplicate names at open: each
  // caller has its own rule for them.
  [[nodiscard]] static std::optional<ZipReader> open(std::string_view bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in the central directory, folders included.
  std::uint64_t entry_count() const;

  // The entry at `index` (below entry_count()); empty when its header cannot
  // be read, it is encrypted, its method is neither stored nor deflate, or
  // it cannot be opened for reading.
  std::optional<EntryInfo> entry(std::uint64_t index) const;

  // Inflates the entry at `index`, handing each piece to `sink`, until its
  // end or until more than `max_bytes` bytes came out. Answers the bytes
  // handed over: at most `max_bytes` + 1, so a result over `max_bytes`
  // means the entry is larger (and was not read to its end). Faults: see
  // ReadFault.
  [[nodiscard]] std::expected<std::uint64_t, ReadFault> read(
      std::uint64_t index, std::uint64_t max_bytes, const std::function<bool(std::string_view)>& sink) const;

  // read() into one string (at most `max_bytes` + 1 bytes long).
  [[nodiscard]] std::expected<std::string, ReadFault> read_all(std::uint64_t index, std::uint64_t max_bytes) const;

 private:
  struct Archive;
  explicit ZipReader(std::unique_ptr<Archive> archive);
  std::unique_ptr<Archive> archive_;
};

}  // namespace tesmora::zip
