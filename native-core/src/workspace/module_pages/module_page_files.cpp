/*
 * Reads a module page from a plain folder: the request path is parsed first, and only the parsed
 * module and digest, not the raw request text, build the file name. The whole file is returned as
 * bytes.
 */
#include "workspace/module_pages/module_page_files.hpp"

#include <fstream>
#include <iterator>

#include "workspace/module_pages/module_page_errors.hpp"
#include "workspace/module_pages/module_page_path.hpp"
#include "workspace/ui_modules/interface_errors.hpp"

namespace tesmora::workspace {

Result<std::string> read_module_page_file(const std::filesystem::path& folder, std::string_view path) {
  auto page = parse_module_page_path(path);
  if (!page) return fail(module_page_missing());
  std::ifstream in(folder / page->module / page->digest / "index.html", std::ios::binary);
  if (!in) return fail(ui_modules::interface_error(ui_modules::messages::kNotInstalled));
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(io_error());
  return bytes;
}

}  // namespace tesmora::workspace
