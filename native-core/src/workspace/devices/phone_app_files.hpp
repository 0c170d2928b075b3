// The phone web app's files, embedded in the program and served from memory
// (never from disk) by the device interface.
#pragma once

#include <string_view>

namespace tesmora::workspace {

struct PhoneAppFile {
  std::string_view path;   // relative, "/" between parts: "index.html", "assets/device-<hash>.js"
  std::string_view bytes;
};

// The file at `path`, or none (a folder such as "assets" names no file).
const PhoneAppFile* find_phone_app_file(std::string_view path);

// The content type by the path's ending, tested in this order: ".html",
// ".js", ".css", ".png", ".svg", ".webmanifest", else
// "application/octet-stream".
std::string_view phone_app_content_type(std::string_view path);

}  // namespace tesmora::workspace
