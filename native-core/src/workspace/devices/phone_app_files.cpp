#include "workspace/devices/phone_app_files.hpp"

#include <array>

namespace tesmora::workspace {

namespace {

// The app's manifest, byte for byte as phones read it.
constexpr std::string_view kManifest =
    R"({"name":"Tesmora · Il mio laptop","short_name":"Tesmora","start_url":"/","display":"standalone",)"
    R"("background_color":"#f7f8f5","theme_color":"#406842","lang":"it"})";

constexpr std::array kFiles{
    PhoneAppFile{"manifest.webmanifest", kManifest},
};

}  // namespace

const PhoneAppFile* find_phone_app_file(std::string_view path) {
  for (const auto& file : kFiles)
    if (file.path == path) return &file;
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
