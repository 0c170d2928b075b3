// The phone web app's files, embedded in the program and served from memory
// (never from disk) by the device interface.
#pragma once

#include <span>
#include <string_view>

namespace tesmora::workspace {

struct PhoneAppFile {
  std::string_view path;   // relative, "/" between parts: "index.html", "assets/main-<hash>.js"
  std::string_view bytes;
};

// Every file of the app: index.html, manifest.webmanifest, sw.js and the
// content-hashed assets (the script modules assets/main-<hash>.js,
// assets/views-<hash>.js, ..., assets/device-<hash>.css and the logo in two
// sizes, assets/tesmora-logo-<hash>.png and assets/tesmora-logo-512-<hash>.png).
// Generated at build time from frontend/phone
// (native-core/cmake/embed_phone_app.cmake).
std::span<const PhoneAppFile> phone_app_files();

// The file at `path`, or none (a folder such as "assets" names no file).
const PhoneAppFile* find_phone_app_file(std::string_view path);

// The content type by the path's ending, tested in this order: ".html",
// ".js", ".css", ".png", ".svg", ".webmanifest", else
// "application/octet-stream".
std::string_view phone_app_content_type(std::string_view path);

}  // namespace tesmora::workspace
