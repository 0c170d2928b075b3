#include "config/command_access.hpp"

#include <cstdio>
#include <cstdlib>

namespace tesmora::desktop {
namespace {

// The application's single grant: the default set of `core` for local
// pages in the windows "main" and "workspace-*".
constexpr std::string_view kGrantedSet = "core:default";
constexpr std::string_view kGrantedWindows[] = {"main", "workspace-*"};

LabelPattern compile_or_die(std::string_view text) {
  auto pattern = LabelPattern::compile(text);
  if (!pattern) {
    // The patterns are constants of the build: a failure is a broken build.
    std::fputs("the window-label pattern of the command access table does not compile\n", stderr);
    std::abort();
  }
  return *pattern;
}

AllowedEntry grant_entry() {
  AllowedEntry entry;
  for (auto window : kGrantedWindows) entry.windows.push_back(compile_or_die(window));
  return entry;
}

bool entry_matches(const AllowedEntry& entry, std::string_view window, std::string_view webview,
                   const CallOrigin& origin) {
  // Every entry of this table is local; a remote pattern would need a URL
  // matcher, which no grant here asks for.
  if (entry.local != origin.local) return false;
  for (const auto& pattern : entry.webviews) {
    if (pattern.matches(webview)) return true;
  }
  for (const auto& pattern : entry.windows) {
    if (pattern.matches(window)) return true;
  }
  return false;
}

}  // namespace

CommandAccess::CommandAccess(PermissionCatalogue catalogue) : catalogue_(std::move(catalogue)) {
  const Expansion grant = expand_reference(catalogue_, kGrantedSet);
  for (const auto& key : grant.allowed) {
    auto& entries = allowed_[key];
    if (entries.empty()) entries.push_back(grant_entry());  // one grant, one entry per key
  }
  for (const auto& key : grant.denied) {
    auto& entries = denied_[key];
    if (entries.empty()) entries.push_back(grant_entry());
  }
}

bool CommandAccess::allows(std::string_view command, std::string_view window,
                           std::string_view webview, const CallOrigin& origin) const {
  if (auto it = denied_.find(command); it != denied_.end()) {
    for (const auto& entry : it->second) {
      if (entry.local == origin.local) return false;
    }
  }
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return false;
  for (const auto& entry : it->second) {
    if (entry_matches(entry, window, webview, origin)) return true;
  }
  return false;
}

std::string command_not_allowed_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

}  // namespace tesmora::desktop
