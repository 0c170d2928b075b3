/*
 * Lists the shell's commands by group, gives each an allow and a deny permission, and names the
 * permissions in each group's default set. expand_reference then follows a reference such as
 * "core:default" through nested sets down to single permissions and collects their command keys.
 * CommandAccess builds its tables from those keys, so a key made here has to equal the command
 * text a page sends. The catalogue is plain data: listing a command grants nothing until a granted
 * reference leads to it.
 */
#include "config/permission_catalogue.hpp"

#include <utility>

namespace tesmora::desktop {
namespace {

// "is_always_on_top" -> "is-always-on-top".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// The name shapes only the identifiers, while the command is stored as given, underscores
// included: "is_visible" gives "allow-is-visible" and "deny-is-visible", both holding
// "is_visible". The allow permission fills the first command list and the deny permission the
// second.
void add_pair(GroupManifest& group, std::string_view name, std::string_view command) {
  const std::string id = kebab(name);
  group.permissions.emplace("allow-" + id, Permission{"allow-" + id, {std::string(command)}, {}});
  group.permissions.emplace("deny-" + id, Permission{"deny-" + id, {}, {std::string(command)}});
}

// Each command gets both permissions, but only those in default_members belong to the default set.
// Members are written without their group, in the dashed form kebab produces. A misspelt member
// raises no error: it expands to nothing, and its command stays refused.
GroupManifest command_group(std::vector<std::string_view> commands,
                            std::vector<std::string> default_members) {
  GroupManifest group;
  for (auto command : commands) add_pair(group, command, command);
  group.default_set = PermissionSet{"default", "", std::move(default_members)};
  return group;
}

// The command of the application group that reports the shell's own version
// (beside `version`, which reports the application's).
constexpr std::string_view kShellVersionCommand = "toolkit_version";

}  // namespace

// Only a leading "core:" is dropped: group "core:window" with "is_visible" gives
// "plugin:window|is_visible", and "dialog" with "open" gives "plugin:dialog|open". CommandAccess
// looks commands up by this exact text.
std::string command_key(std::string_view group, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (group.starts_with(kCorePrefix)) group.remove_prefix(kCorePrefix.size());
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;

  // The umbrella group has no commands of its own, only a set of references to other groups'
  // defaults. A new core group is reached by the "core:default" grant only once it is named here.
  // The groups may be added in any order, as references are resolved during expansion.
  GroupManifest core;
  core.default_set = PermissionSet{
      "default", "",
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
       "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
       "core:tray:default"}};
  catalogue.emplace("core", std::move(core));

  // Half of these commands stay outside the default set, among them exit, app_hide and
  // remove_data_store. The shell version's member is built through kebab from the same constant as
  // its command, so the two cannot drift apart.
  catalogue.emplace(
      "core:app",
      command_group({"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                     "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                     "remove_data_store", "remove_listener", "set_app_theme",
                     "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand,
                     "version"},
                    {"allow-version", "allow-name", "allow-" + kebab(kShellVersionCommand),
                     "allow-identifier", "allow-bundle-type", "allow-register-listener",
                     "allow-remove-listener", "allow-supports-multiple-windows"}));

  catalogue.emplace("core:event",
                    command_group({"emit", "emit_to", "listen", "unlisten"},
                                  {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));

  catalogue.emplace("core:image",
                    command_group({"from_bytes", "from_path", "new", "rgba", "size"},
                                  {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                   "allow-size"}));

  // The default set covers every command of this group, so a command added to the first list needs
  // its "allow-" member in the second to be granted as well.
  catalogue.emplace(
      "core:menu",
      command_group(
          {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
           "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
           "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
           "set_checked", "set_enabled", "set_icon", "set_text", "text"},
          {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
           "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
           "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
           "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
           "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
           "allow-is-checked", "allow-set-checked", "allow-set-icon"}));

  catalogue.emplace(
      "core:path",
      command_group({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                     "resolve_directory"},
                    {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                     "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));

  catalogue.emplace("core:resources", command_group({"close"}, {"allow-close"}));

  catalogue.emplace(
      "core:tray",
      command_group({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                     "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                     "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                    {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                     "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                     "allow-set-temp-dir-path", "allow-set-icon-as-template",
                     "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));

  // The defaults are three queries and the developer tools toggle. Creating, closing, moving or
  // resizing a web view is listed but not granted by default.
  catalogue.emplace(
      "core:webview",
      command_group({"clear_all_browsing_data", "create_webview", "create_webview_window",
                     "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                     "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                     "set_webview_position", "set_webview_size", "set_webview_zoom",
                     "webview_close", "webview_hide", "webview_position", "webview_show",
                     "webview_size"},
                    {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));

  // None of the "set_" commands is in the default set, nor are create, close, destroy, show and
  // hide. A page relying on "core:default" alone is therefore refused them.
  catalogue.emplace(
      "core:window",
      command_group(
          {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
           "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
           "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
           "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
           "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
           "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
           "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
           "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
           "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
           "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
           "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
           "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
           "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
           "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
           "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
           "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
           "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
           "unminimize"},
          {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
           "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
           "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
           "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
           "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
           "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
           "allow-available-monitors", "allow-cursor-position", "allow-theme",
           "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
           "allow-internal-toggle-maximize"}));

  // The dialog group asks and confirms through `message`: `allow-ask` and
  // `allow-confirm` (and their denials) name that command.
  GroupManifest dialog = command_group({"message", "open", "save"},
                                       {"allow-message", "allow-save", "allow-open"});
  // Expanding "dialog:allow-ask" gives "plugin:dialog|message", the same key as
  // "dialog:allow-message". Denying either name thus denies the shared command. Neither pair is in
  // the default set, and the umbrella set does not name this group.
  add_pair(dialog, "ask", "message");
  add_pair(dialog, "confirm", "message");
  catalogue.emplace("dialog", std::move(dialog));

  return catalogue;
}

// Calls itself for each member of a set and stops at single permissions or at names it cannot
// find, which give an empty result rather than an error. Sets must therefore never lead back to
// themselves.
Expansion expand_reference(const PermissionCatalogue& catalogue, std::string_view reference) {
  Expansion out;
  // The last colon is the divider because group names may contain one: "core:window:default"
  // splits into "core:window" and "default".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return out;
  const auto group_it = catalogue.find(std::string(reference.substr(0, colon)));
  if (group_it == catalogue.end()) return out;
  const std::string_view group_name = group_it->first;
  const GroupManifest& group = group_it->second;
  const std::string identifier(reference.substr(colon + 1));

  const PermissionSet* set = nullptr;
  // Sets are looked up before permissions, so a set sharing a permission's identifier would hide
  // it.
  if (identifier == group.default_set.identifier) {
    set = &group.default_set;
  } else if (auto it = group.sets.find(identifier); it != group.sets.end()) {
    set = &it->second;
  }
  if (set != nullptr) {
    for (const auto& member : set->members) {
      // Members of a command group name a permission of the same group; the
      // umbrella group's members are full references already.
      const bool full = member.find(':') != std::string::npos;
      // In "core:window" the member "allow-title" becomes "core:window:allow-title", which ends as
      // the key "plugin:window|title".
      auto part = expand_reference(
          catalogue, full ? member : std::string(group_name) + ":" + member);
      // Keys keep the order of the members, and repeats are not removed; CommandAccess adds one
      // entry per key however often it occurs.
      out.allowed.insert(out.allowed.end(), part.allowed.begin(), part.allowed.end());
      out.denied.insert(out.denied.end(), part.denied.begin(), part.denied.end());
    }
    return out;
  }
  // Both lists are read, as one permission may allow some commands and deny others. An unknown
  // identifier leaves the result empty.
  if (auto it = group.permissions.find(identifier); it != group.permissions.end()) {
    for (const auto& command : it->second.allow) out.allowed.push_back(command_key(group_name, command));
    for (const auto& command : it->second.deny) out.denied.push_back(command_key(group_name, command));
  }
  return out;
}

}  // namespace tesmora::desktop
