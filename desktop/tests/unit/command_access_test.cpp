/*
 * Checks which commands a page may call, using a CommandAccess built from the permission
 * catalogue. The expanded table is first compared key by key with a hand-written list, then
 * allows() is asked about single calls that differ in command, window label and origin. The window
 * labels in the table are glob patterns, so the matcher behind them is tested separately. The
 * refusal texts are compared word for word.
 */
#include "config/command_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tesmora::desktop {
namespace {

// The 92 keys of the table, by group, as the access rules list them.
std::vector<std::string> expected_keys() {
  // Groups and the commands inside them must stay in ascending byte order, because the finished
  // list is compared by position with the keys of the table. A new command put at the end of its
  // group instead of in its sorted place fails the comparison even when the grant is right.
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "toolkit_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "theme", "title"}},
  };
  std::vector<std::string> keys;
  for (const auto& [group, commands] : groups) {
    // The group "app" with the command "version" gives "plugin:app|version", the same form in
    // which a call names its command.
    for (const char* command : commands) keys.push_back(std::string("plugin:") + group + "|" + command);
  }
  return keys;
}

TEST(CommandAccess, TableIsTheExpandedGrantKeyForKey) {
  const CommandAccess access(build_permission_catalogue());
  std::vector<std::string> keys;
  for (const auto& [key, entries] : access.allowed()) {
    keys.push_back(key);
    SCOPED_TRACE(key);
    // This has to be an ASSERT: front() on an empty list of entries would be undefined.
    ASSERT_EQ(entries.size(), 1u);
    const AllowedEntry& entry = entries.front();
    EXPECT_FALSE(entry.scope.has_value());
    // Both patterns sit in one entry, so a key is open to the main window and to the workspace
    // windows alike. An empty webviews list beside them does not shut anyone out, as the allowed
    // calls in the next test show.
    ASSERT_EQ(entry.windows.size(), 2u);
    EXPECT_EQ(entry.windows[0].text(), "main");
    EXPECT_EQ(entry.windows[1].text(), "workspace-*");
    EXPECT_TRUE(entry.webviews.empty());
    EXPECT_TRUE(entry.local);
  }
  EXPECT_EQ(keys, expected_keys());  // both in ascending byte order
  EXPECT_EQ(keys.size(), 92u);
  // With nothing denied, a refusal in the tests below comes from a missing key, a label that
  // matches no pattern or a remote origin, not from a deny rule.
  EXPECT_TRUE(access.denied().empty());
  EXPECT_FALSE(access.app_commands_tested());
}

TEST(CommandAccess, DecidesByNameWindowAndOrigin) {
  const CommandAccess access(build_permission_catalogue());
  const CallOrigin local{true, ""};
  const CallOrigin remote{false, "https://example.com/"};
  struct Case {
    const char* why;
    const char* command;
    const char* window;
    CallOrigin origin;
    bool allowed;
  };
  // Each refused row departs from an allowed call in a way its first field names.
  // "plugin:resources|close" is allowed while "plugin:window|close" is not, so a command name
  // counts only together with its group. "workspace-" passes because the star may stand for
  // nothing, but "workspace" lacks the hyphen that the pattern spells out.
  const Case cases[] = {
      {"main reads its title", "plugin:window|title", "main", local, true},
      {"room window", "plugin:window|title", "workspace-pohoda-room", local, true},
      {"bare workspace- prefix", "plugin:window|title", "workspace-", local, true},
      {"slash in label", "plugin:app|version", "workspace-a/b", local, true},
      {"bi window", "plugin:window|title", "bi", local, false},
      {"case differs", "plugin:window|title", "Main", local, false},
      {"workspace without hyphen", "plugin:window|title", "workspace", local, false},
      {"remote page in main", "plugin:window|title", "main", remote, false},
      {"remote app command", "sign_in", "main", remote, false},
      {"window close", "plugin:window|close", "main", local, false},
      {"dialog open", "plugin:dialog|open", "main", local, false},
      {"dialog message", "plugin:dialog|message", "main", local, false},
      {"resources close", "plugin:resources|close", "main", local, true},
      {"event listen", "plugin:event|listen", "main", local, true},
      {"event unlisten", "plugin:event|unlisten", "workspace-x", local, true},
      {"no bar", "plugin:window", "main", local, false},
      {"empty command", "plugin:window|", "main", local, false},
      {"webview zoom", "plugin:webview|set_webview_zoom", "main", local, false},
      {"app exit", "plugin:app|exit", "main", local, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The same label serves as window and as webview, so these rows do not cover a webview whose
    // label differs from its window's.
    EXPECT_EQ(access.allows(c.command, c.window, c.window, c.origin), c.allowed);
  }
}

TEST(CommandAccess, RefusalTexts) {
  EXPECT_EQ(command_not_allowed_text("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(command_not_found_text("Sign_in"), "Command Sign_in not found");
}

TEST(LabelPattern, MatchesGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star takes any run of characters, including none and including a slash; a question mark
  // takes exactly one. For "a*b*c" and "axxbyyc" the stars take "xx" and "yy"; "axxbyy" fails
  // because no "c" is left for the end. A match must cover the whole label, so "main" does not
  // match "mainx".
  const Case cases[] = {
      {"main", "main", true},         {"main", "mainx", false},      {"main", "", false},
      {"workspace-*", "workspace-", true}, {"workspace-*", "workspace-a/b", true},
      {"workspace-*", "Workspace-a", false}, {"*", "", true},       {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},     {"a?c", "abc", true},          {"a?c", "ac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.label);
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.label), c.matches);
  }
  // Character sets are not part of the pattern language: compile() gives no value instead of
  // taking the brackets literally.
  EXPECT_FALSE(LabelPattern::compile("[ab]").has_value());
}

}  // namespace
}  // namespace tesmora::desktop
