/*
 * Builds ZIP archives in memory with libzip and then alters their bytes directly. build_zip gives
 * a well-formed archive as a string; the two editing functions work on that string in place and
 * keep its length, so the offsets stored in the archive stay valid. Failures are thrown as
 * std::runtime_error.
 */
#include "support/zip_fixtures.hpp"

#include <stdexcept>

#include <zip.h>

namespace tesmora::testing {

std::string build_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip buffer");
  // The archive takes over one reference to the buffer and drops it in zip_close; this extra one
  // keeps the finished bytes readable afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open");
  for (const auto& entry : entries) {
    // The content is not copied, and libzip reads it only in zip_close, so `entries` must stay
    // unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add " + entry.name + ": " + zip_strerror(archive));
    const auto i = static_cast<zip_uint64_t>(index);
    // `attributes` has an effect only when `opsys` is set.
    if (zip_set_file_compression(archive, i, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
        (entry.opsys && zip_file_set_external_attributes(archive, i, 0, *entry.opsys, entry.attributes) != 0) ||
        (entry.encrypt && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "password") != 0)) {
      throw std::runtime_error("zip entry settings " + entry.name);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  std::string bytes;
  if (zip_source_open(buffer) != 0) throw std::runtime_error("zip reopen");
  char block[65536];
  zip_int64_t n;
  while ((n = zip_source_read(buffer, block, sizeof block)) > 0) bytes.append(block, static_cast<std::size_t>(n));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

namespace {

std::uint32_t read_le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234. The cast stops bytes from 0x80
  // up being sign-extended where char is signed.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void write_le(std::string& bytes, std::size_t at, int width, std::uint32_t value) {
  // Bits above `width` bytes are dropped: 12 in two bytes is written as 0c 00.
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

void patch_zip_entry(std::string& zip, std::string_view name, std::string_view field, std::uint32_t value) {
  // Offsets in the local header (PK 3 4) and the central header (PK 1 2).
  struct Layout {
    std::string_view signature;
    std::size_t name_length, name, flags, method, crc, size;
  };
  // Offsets count from the signature. The method, for example, is at 8 in the local header and at
  // 10 in the central one.
  const Layout layouts[] = {{"PK\x03\x04", 26, 30, 6, 8, 14, 22}, {"PK\x01\x02", 28, 46, 8, 10, 16, 24}};
  bool found = false;
  for (const auto& layout : layouts) {
    for (std::size_t at = zip.find(layout.signature); at != std::string::npos;
         at = zip.find(layout.signature, at + 1)) {
      // Skips a signature too near the end to have a full header, which keeps the reads below in
      // range. One that merely occurs in packed data is passed over when the name differs.
      if (at + layout.name > zip.size()) continue;
      const auto length = read_le(zip, at + layout.name_length, 2);
      if (std::string_view(zip).substr(at + layout.name, length) != name) continue;
      found = true;
      if (field == "method") write_le(zip, at + layout.method, 2, value);
      if (field == "flags") write_le(zip, at + layout.flags, 2, value);
      if (field == "crc") write_le(zip, at + layout.crc, 4, value);
      if (field == "size") write_le(zip, at + layout.size, 4, value);
      // A name offset of 30 marks the local header, so the central one keeps its value.
      if (field == "signature" && layout.name == 30) write_le(zip, at, 4, value);
      if (field == "local_name_length" && layout.name == 30) write_le(zip, at + layout.name_length, 2, value);
    }
  }
  if (!found) throw std::runtime_error("no zip entry " + std::string(name));
}

void rename_zip_bytes(std::string& zip, std::string_view from, std::string_view to) {
  // Another length would shift the data behind it and break the stored name lengths and offsets.
  if (from.size() != to.size()) throw std::runtime_error("rename needs names of one length");
  for (auto at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size())) {
    zip.replace(at, from.size(), to);
  }
}

}  // namespace tesmora::testing
