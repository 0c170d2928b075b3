#include "workspace/module_pages/module_page_files.hpp"

#include <fstream>
#include <iterator>

#include "workspace/module_pages/module_page_path.hpp"

namespace tesmora::workspace {

Result<std::string> read_module_page_file(const std::filesystem::path& folder, std::string_view path) {
  auto page = parse_module_page_path(path);
  if (!page) return fail("interface_missing", "Choose an installed provider interface.");
  std::ifstream in(folder / page->module / page->digest / "index.html", std::ios::binary);
  if (!in) return fail("interface_update", "This interface version is not installed.");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(io_error());
  return bytes;
}

}  // namespace tesmora::workspace
