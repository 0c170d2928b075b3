// The permission catalogue of the shell's built-in command groups: for every
// command of a group one permission that allows it and one that denies it,
// each group's default set, and the umbrella group `core` whose default set
// names the default sets of the nine core groups.
//
// Built once at start-up and read-only afterwards; any thread may read it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::desktop {

struct Permission {
  std::string identifier;               // "allow-title", "deny-title"
  std::vector<std::string> allow;       // commands this permission allows
  std::vector<std::string> deny;        // commands this permission denies
};

struct PermissionSet {
  std::string identifier;               // always "default"
  std::string description;              // the empty text, never absent
  std::vector<std::string> members;     // in their stored (not sorted) order
};

struct GroupManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> sets;      // further sets: none
};

// Group name -> manifest, eleven entries from `core` to `dialog`.
using PermissionCatalogue = std::map<std::string, GroupManifest>;

// The catalogue as the program is built with it.
PermissionCatalogue build_permission_catalogue();

// The command key a page sends for `command` of `group`: "plugin:" + the
// group without a leading "core:" + "|" + command.
std::string command_key(std::string_view group, std::string_view command);

// Allowed and denied command keys reached by expanding `reference`
// ("group:identifier", the identifier after the last colon) through the
// catalogue: a set stands for its members, a permission for itself. An
// unknown reference expands to nothing.
struct Expansion {
  std::vector<std::string> allowed;  // in expansion order, may repeat
  std::vector<std::string> denied;
};
Expansion expand_reference(const PermissionCatalogue& catalogue, std::string_view reference);

}  // namespace tesmora::desktop
