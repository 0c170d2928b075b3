/*
 * Turns the user's choice into one canonical folder path, refusing links, relative paths and
 * anything that is not a folder. The default folder may be created on the way, and it then passes
 * the same checks as a typed root.
 */
#include "workspace/sync_room/exchange_folder.hpp"

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/members.hpp"
#include "workspace/store/errors.hpp"

namespace tesmora::workspace {

namespace fs = std::filesystem;

Result<void> create_folder_when_missing(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // Anything found ends the call, even a plain file; choose_exchange_folder tests for a folder
  // afterwards.
  if (!ec) return {};
  // Makes one level only, so a missing parent folder ends in io_error.
  if (!fs::create_directory(path, ec) || ec) return fail(io_error());
  return {};
}

Result<fs::path> choose_exchange_folder(platform::LocalFiles& files, const nlohmann::json& data,
                                        const fs::path& default_root, const Error& default_is_link) {
  fs::path chosen;
  std::error_code ec;
  if (member_is_true(data, "use_default")) {
    chosen = default_root;
    // Must come before the creation step, which follows links and would accept a link to a folder.
    if (platform::is_link(files, chosen)) return fail(default_is_link);
    if (auto created = create_folder_when_missing(chosen); !created) return fail(created.error());
  } else {
    chosen = fs::path(std::string(json_str(data, "root")));
  }
  // An empty root is not absolute, so it is refused here before the disk is asked.
  if (!chosen.is_absolute() || platform::is_link(files, chosen) || !fs::is_directory(chosen, ec) || ec) {
    return fail(folder_required());
  }
  fs::path root = fs::canonical(chosen, ec);
  if (ec) return fail(io_error());
  if (!is_valid_utf8(root.native())) return fail(folder_required());
  return root;
}

}  // namespace tesmora::workspace
