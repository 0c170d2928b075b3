// ZIP archives for tests, built with libzip in memory, and a small editor for
// their headers so a test can break exactly one thing (a method number, a
// name, a CRC, a declared size) that libzip would never write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::testing {

// One entry of a test ZIP.
struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
  // Made-by system and external attributes, when the test sets them.
  std::optional<std::uint8_t> opsys;
  std::uint32_t attributes = 0;
  bool encrypt = false;  // AES-256 with a password
};

// A ZIP archive of `entries` in order, built by libzip in memory.
std::string build_zip(const std::vector<ZipEntry>& entries);

// Edits the local and central headers of the entry named `name` (its raw
// bytes) in `zip`. `field` is one of "method", "flags", "crc", "size" (the
// declared unpacked size), "signature" or "local_name_length" (these two
// only in the local header); `value` replaces it.
// Throws when the entry is not found.
void patch_zip_entry(std::string& zip, std::string_view name, std::string_view field, std::uint32_t value);

// Replaces every occurrence of `from` by `to` (same length) in `zip`: two
// entries can so be given one name, which libzip refuses to write.
void rename_zip_bytes(std::string& zip, std::string_view from, std::string_view to);

}  // namespace tesmora::testing
