/*
 * Derives a media type from a file name alone by cutting out the extension, lowering its ASCII
 * letters and scanning a fixed table, so the file's content plays no part in the result.
 */
#include "workspace/rooms/room_file_mime.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace tesmora::workspace::rooms {

namespace {

struct MimeEntry {
  // Must be lower case and without the dot, since the lookup compares it exactly with the lowered
  // extension.
  std::string_view extension;
  std::string_view type;
};

// There is deliberately no entry for "doc".
constexpr MimeEntry kMimeTable[] = {
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
};

}  // namespace

std::string_view room_file_mime(std::string_view name) {
  // The last dot counts: "a.b.PDF" gives "PDF", "md" without a dot is taken whole, and "notes."
  // gives an empty text that matches no entry.
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string lowered;
  // Bytes outside A to Z pass unchanged, so the result does not depend on the locale.
  std::transform(extension.begin(), extension.end(), std::back_inserter(lowered),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& entry : kMimeTable) {
    if (entry.extension == lowered) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace tesmora::workspace::rooms
