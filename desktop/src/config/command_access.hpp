// Which built-in shell commands the pages of the application's windows may
// call: the table of allowed commands derived from the application's one
// grant (the default set of `core`, for local pages of the windows "main"
// and "workspace-*") and the access test run for every command a page sends.
//
// Built once while the application context is assembled; afterwards every
// method is const and any thread may call it (the authority is immutable, so
// the lock the test runs under is the shared read of a constant).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/label_pattern.hpp"
#include "config/permission_catalogue.hpp"

namespace tesmora::desktop {

// Where the calling page comes from: the application's own origin (local) or
// anywhere else (remote, with its address).
struct CallOrigin {
  bool local = false;
  std::string url;  // the page's address when remote
};

struct AllowedEntry {
  std::optional<std::uint64_t> scope;      // absent in every entry
  std::vector<LabelPattern> windows;       // "main", "workspace-*"
  std::vector<LabelPattern> webviews;      // empty in every entry
  bool local = true;                       // the application's own pages only
};

// The access authority of the shell: the catalogue and the resolved tables.
class CommandAccess {
 public:
  // Derives the tables from `catalogue` by expanding the grant.
  explicit CommandAccess(PermissionCatalogue catalogue);

  // True when the page may call `command` (as sent, "plugin:group|name")
  // from the window labelled `window` whose web view is labelled `webview`.
  bool allows(std::string_view command, std::string_view window, std::string_view webview,
              const CallOrigin& origin) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const std::map<std::string, std::vector<AllowedEntry>, std::less<>>& allowed() const {
    return allowed_;
  }
  const std::map<std::string, std::vector<AllowedEntry>, std::less<>>& denied() const {
    return denied_;
  }
  // The flag that would put the application's own commands under the test.
  bool app_commands_tested() const { return false; }

 private:
  PermissionCatalogue catalogue_;
  std::map<std::string, std::vector<AllowedEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<AllowedEntry>, std::less<>> denied_;
};

// The rejection texts of the bridge.
std::string command_not_allowed_text(std::string_view command);  // "Command X not allowed by ACL"
std::string command_not_found_text(std::string_view command);    // "Command X not found"

}  // namespace tesmora::desktop
