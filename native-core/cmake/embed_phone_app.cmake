# Writes OUTPUT, a C++ source defining `tesmora::workspace::phone_app_files()`:
# the phone web app of folder APP as it is served, byte for byte.
#
# ASSETS (a comma-separated list) names the files served under assets/ with
# content-hashed names: assets/<stem>-<hash>.<ending>, the hash being the
# first 8 hexadecimal digits of the SHA-256 of the served bytes. The app's
# text files (index.html, sw.js, manifest.webmanifest and the .js and .css
# assets) name the assets by their plain names (/assets/main.js, ...) in the
# source folder, and the script modules import each other by relative names
# ("./storage.js"); those names are replaced by the hashed ones here, so a
# changed asset gets a new name, and so does every file naming it, up to a new
# page and a new service-worker cache. An asset named by another comes first
# in ASSETS. A text file naming an assets/ file (or a module "./<name>") that
# is not embedded fails the build. Run with `cmake -P` by
# native-core/CMakeLists.txt; needs no npm.

cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" assets "${ASSETS}")
set(plain_assets "")
set(hashed_assets "")

# Sets `text` to the file's text with the plain names of the assets hashed so
# far replaced by their hashed names, and fails when an assets/ name in it
# remains that is not one of them.
macro(rewrite_text file)
  file(READ "${APP}/${file}" text)
  foreach(plain hashed IN ZIP_LISTS plain_assets hashed_assets)
    string(REPLACE "/${plain}" "/${hashed}" text "${text}")
    string(REGEX REPLACE "^assets/" "\"./" relative_plain "${plain}\"")
    string(REGEX REPLACE "^assets/" "\"./" relative_hashed "${hashed}\"")
    string(REPLACE "${relative_plain}" "${relative_hashed}" text "${text}")
  endforeach()
  string(REGEX MATCHALL "/assets/[A-Za-z0-9._-]+" named "${text}")
  foreach(name ${named})
    string(SUBSTRING "${name}" 1 -1 name)
    if(NOT name IN_LIST hashed_assets)
      message(FATAL_ERROR "frontend/phone/${file} names /${name}, which the phone app does not embed")
    endif()
  endforeach()
  string(REGEX MATCHALL "\"\\./[A-Za-z0-9._-]+\"" imported "${text}")
  foreach(name ${imported})
    string(REGEX REPLACE "^\"\\./(.*)\"$" "\\1" name "${name}")
    if(NOT "assets/${name}" IN_LIST hashed_assets)
      message(FATAL_ERROR "frontend/phone/${file} names ./${name}, which the phone app does not embed (or embeds after it)")
    endif()
  endforeach()
endmacro()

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

# Text files are written out to hex through a temporary file so that their
# bytes stay exactly as they are otherwise.
macro(add_text served_path)
  file(WRITE "${OUTPUT}.page" "${text}")
  file(READ "${OUTPUT}.page" hex HEX)
  add_file("${served_path}" "${hex}")
endmacro()

foreach(asset ${assets})
  if(asset MATCHES "\\.(js|css)$")
    rewrite_text("${asset}")
    file(WRITE "${OUTPUT}.page" "${text}")
    file(SHA256 "${OUTPUT}.page" digest)
  else()
    file(SHA256 "${APP}/${asset}" digest)
  endif()
  string(SUBSTRING "${digest}" 0 8 short)
  string(REGEX REPLACE "^([^.]+)\\.(.+)$" "\\1-${short}.\\2" hashed "${asset}")
  if(asset MATCHES "\\.(js|css)$")
    add_text("assets/${hashed}")
  else()
    file(READ "${APP}/${asset}" hex HEX)
    add_file("assets/${hashed}" "${hex}")
  endif()
  list(APPEND plain_assets "assets/${asset}")
  list(APPEND hashed_assets "assets/${hashed}")
endforeach()

foreach(page index.html sw.js manifest.webmanifest)
  rewrite_text("${page}")
  add_text("${page}")
endforeach()
file(REMOVE "${OUTPUT}.page")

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
