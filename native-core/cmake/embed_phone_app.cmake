# Writes OUTPUT, a C++ source defining `tesmora::workspace::phone_app_files()`:
# the phone web app of folder APP as it is served, byte for byte.
#
# The three assets get content-hashed names (the first 8 hexadecimal digits
# of their SHA-256): assets/device-<hash>.js, assets/device-<hash>.css and
# assets/tesmora-logo-<hash>.png. index.html and sw.js name them by their
# plain names (assets/device.js, ...) in the source folder, and those names
# are replaced by the hashed ones here, so a changed asset gets a new name, a
# new page and a new service-worker cache. Run with `cmake -P` by
# native-core/CMakeLists.txt; needs no npm.

set(assets device.js device.css tesmora-logo.png)
foreach(asset ${assets})
  file(SHA256 "${APP}/${asset}" digest)
  string(SUBSTRING "${digest}" 0 8 short)
  string(REGEX REPLACE "^([^.]+)\\.(.+)$" "\\1-${short}.\\2" hashed "${asset}")
  list(APPEND hashed_assets "assets/${hashed}")
  list(APPEND plain_assets "assets/${asset}")
endforeach()

# Appends one file's entry to `entries` and its bytes to `arrays`.
set(entries "")
set(arrays "")
set(index 0)
macro(add_file served_path hex)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kPhoneAppFile${index}[${size} + 1] = {\n${bytes}0};\n")
  string(APPEND entries "    PhoneAppFile{\"${served_path}\", {reinterpret_cast<const char*>(kPhoneAppFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endmacro()

# Text files whose asset names are replaced; written out to hex through a
# temporary file so that their bytes stay exactly as they are otherwise.
foreach(page index.html sw.js)
  file(READ "${APP}/${page}" text)
  foreach(plain hashed IN ZIP_LISTS plain_assets hashed_assets)
    string(REPLACE "${plain}" "${hashed}" text "${text}")
  endforeach()
  file(WRITE "${OUTPUT}.page" "${text}")
  file(READ "${OUTPUT}.page" hex HEX)
  add_file("${page}" "${hex}")
endforeach()
file(REMOVE "${OUTPUT}.page")

file(READ "${APP}/manifest.webmanifest" hex HEX)
add_file("manifest.webmanifest" "${hex}")
foreach(asset hashed IN ZIP_LISTS assets hashed_assets)
  file(READ "${APP}/${asset}" hex HEX)
  add_file("${hashed}" "${hex}")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from frontend/phone; do not edit.
#include <span>

#include \"workspace/devices/phone_app_files.hpp\"

namespace tesmora::workspace {
namespace {
${arrays}
const PhoneAppFile kPhoneAppFiles[] = {
${entries}};
}  // namespace

std::span<const PhoneAppFile> phone_app_files() { return kPhoneAppFiles; }

}  // namespace tesmora::workspace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
