/*
 * Finds embedded files by comparing whole paths one after another, and picks a content type from
 * the ending alone, so a path that names no file still gets a type.
 */
#include "workspace/devices/phone_app_files.hpp"

namespace tesmora::workspace {

const PhoneAppFile* find_phone_app_file(std::string_view path) {
  for (const auto& file : phone_app_files())
    if (file.path == path) return &file;
  // Null means absent; callers must test it.
  return nullptr;
}

std::string_view phone_app_content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".webmanifest")) return "application/manifest+json";
  return "application/octet-stream";
}

}  // namespace tesmora::workspace
