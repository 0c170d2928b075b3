/*
 * Answers a page request from the files below one folder, read from disk on each request. The
 * address is parsed first, its path is turned into a file path segment by segment, and the file is
 * then read whole into memory. A failure at any of these steps ends in the same 404, so the page
 * cannot tell a refused path from a missing file.
 */
#include "shell/frontend_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/url.hpp"

namespace tesmora::shell {

std::optional<std::filesystem::path> frontend_file_for(const std::filesystem::path& folder,
                                                       std::string_view path) {
  if (path.empty() || path == "/") return folder / "index.html";
  if (path.front() != '/') return std::nullopt;
  std::filesystem::path file = folder;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto raw = path.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                  : slash - start);
    // Decoding comes after the split, so an encoded slash cannot add a segment: "%2F" decodes to
    // "/" and is refused below, as is "%2e%2e", which decodes to "..".
    auto segment = percent_decode(raw);
    // The explicit length 3 keeps the NUL in the search set; without it the set would end before
    // the NUL.
    if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
        segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    file /= *segment;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    if (start == path.size()) return std::nullopt;  // a trailing "/" names no file
  }
  return file;
}

std::string_view mime_type_for(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

SchemeResponse serve_frontend(const std::filesystem::path& folder, std::string_view uri,
                              std::string_view csp) {
  SchemeResponse not_found{404, {{"Content-Type", "text/plain; charset=utf-8"}}, ""};
  auto parts = parse_url(uri);
  if (!parts || parts->host != "localhost" || parts->port || !parts->user.empty() ||
      parts->has_password) {
    return not_found;
  }
  auto file = frontend_file_for(folder, parts->path);
  if (!file) return not_found;
  std::error_code ec;
  // The error_code overload makes a failed lookup return false instead of throwing; a folder is
  // turned away here too.
  if (!std::filesystem::is_regular_file(*file, ec)) return not_found;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return not_found;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return not_found;
  SchemeResponse response{200, {{"Content-Type", std::string(mime_type_for(*file))}}, std::move(body)};
  if (file->extension() == ".html") response.headers.emplace_back("Content-Security-Policy", csp);
  return response;
}

}  // namespace tesmora::shell
