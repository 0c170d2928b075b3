/*
 * Pins the permission catalogue, a sorted map from group name to that group's permissions and
 * default set, and the functions that turn references into command keys. The tests go from the
 * whole to the detail: sizes of the groups, then the content and order of single entries, then
 * references expanded into allowed and denied commands. Each test builds its own catalogue, so
 * they share no state and can run in any order.
 */
#include "config/permission_catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tesmora::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(PermissionCatalogue, HasElevenGroupsWithTheirPermissionCounts) {
  const auto catalogue = build_permission_catalogue();
  std::vector<std::string> groups;
  std::size_t total = 0;
  // Walks the groups in key order, which the ElementsAre check below relies on; "core" sorts
  // before "core:app" because it is a prefix of it.
  for (const auto& [name, group] : catalogue) {
    groups.push_back(name);
    total += group.permissions.size();
    EXPECT_EQ(group.default_set.identifier, "default") << name;
    EXPECT_EQ(group.default_set.description, "") << name;
    EXPECT_THAT(group.sets, IsEmpty()) << name;
  }
  EXPECT_THAT(groups, ElementsAre("core", "core:app", "core:event", "core:image", "core:menu",
                                  "core:path", "core:resources", "core:tray", "core:webview",
                                  "core:window", "dialog"));
  // The sum of the counts in the table below, so adding a permission means changing its group's
  // number and this one.
  EXPECT_EQ(total, 340u);
  // The counts are even because permissions come in allow and deny pairs: the 10 of dialog are 5
  // names, each in both forms.
  const std::pair<const char*, std::size_t> counts[] = {
      {"core", 0},       {"core:app", 32},      {"core:event", 8}, {"core:image", 10},
      {"core:menu", 44}, {"core:path", 16},     {"core:resources", 2}, {"core:tray", 24},
      {"core:webview", 36}, {"core:window", 158}, {"dialog", 10}};
  for (const auto& [group, count] : counts) {
    SCOPED_TRACE(group);
    EXPECT_EQ(catalogue.at(group).permissions.size(), count);
  }
  // Counts the members as listed, without expanding them. The group "core" has no permissions of
  // its own, yet its default set has 9 members, each a reference to another group's default set.
  const std::pair<const char*, std::size_t> default_sizes[] = {
      {"core", 9},  {"core:app", 8},  {"core:event", 4},   {"core:image", 5},
      {"core:menu", 22}, {"core:path", 8}, {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 4}, {"core:window", 28}, {"dialog", 3}};
  for (const auto& [group, size] : default_sizes) {
    SCOPED_TRACE(group);
    EXPECT_EQ(catalogue.at(group).default_set.members.size(), size);
  }
}

TEST(PermissionCatalogue, PermissionsFollowTheAllowDenyRule) {
  const auto catalogue = build_permission_catalogue();
  const auto& window = catalogue.at("core:window").permissions;
  // The identifier is the command name with hyphens for underscores and a prefix, so
  // "allow-is-always-on-top" stands for is_always_on_top. A permission fills one of its two lists
  // and leaves the other empty.
  const auto& allow = window.at("allow-is-always-on-top");
  EXPECT_THAT(allow.allow, ElementsAre("is_always_on_top"));
  EXPECT_THAT(allow.deny, IsEmpty());
  const auto& deny = window.at("deny-is-always-on-top");
  EXPECT_THAT(deny.allow, IsEmpty());
  EXPECT_THAT(deny.deny, ElementsAre("is_always_on_top"));
  // Byte order: every allow- before every deny-, and "-" before a letter.
  EXPECT_EQ(window.begin()->first.substr(0, 6), "allow-");
  EXPECT_EQ(window.rbegin()->first.substr(0, 5), "deny-");
  // Both names begin with "allow-set-max"; then "-" (0x2D) meets "i" (0x69) and sorts first. The
  // results of find are read directly, so both names have to exist.
  EXPECT_LT(window.find("allow-set-max-size")->first, window.find("allow-set-maximizable")->first);
  // Asking and confirming are the message command.
  const auto& dialog = catalogue.at("dialog").permissions;
  EXPECT_THAT(dialog.at("allow-ask").allow, ElementsAre("message"));
  EXPECT_THAT(dialog.at("allow-confirm").allow, ElementsAre("message"));
  EXPECT_THAT(dialog.at("allow-message").allow, ElementsAre("message"));
  EXPECT_THAT(dialog.at("deny-confirm").deny, ElementsAre("message"));
  // The core default set keeps its stored (unsorted) order.
  EXPECT_THAT(catalogue.at("core").default_set.members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  // Also in stored order: sorted, allow-open would stand before allow-save.
  EXPECT_THAT(catalogue.at("dialog").default_set.members,
              ElementsAre("allow-message", "allow-save", "allow-open"));
}

TEST(PermissionCatalogue, ExpandsReferences) {
  const auto catalogue = build_permission_catalogue();
  // The part after the last colon names the entry and the rest is the group:
  // "core:resources:default" is the set "default" of "core:resources", whose one member expands to
  // a command key.
  EXPECT_THAT(expand_reference(catalogue, "core:resources:default").allowed,
              ElementsAre("plugin:resources|close"));
  // Compared without regard to order, so only the set of commands is fixed here.
  EXPECT_THAT(expand_reference(catalogue, "core:webview:default").allowed,
              UnorderedElementsAreArray({"plugin:webview|get_all_webviews",
                                         "plugin:webview|webview_position",
                                         "plugin:webview|webview_size",
                                         "plugin:webview|internal_toggle_devtools"}));
  EXPECT_THAT(expand_reference(catalogue, "core:window:allow-close").allowed,
              ElementsAre("plugin:window|close"));
  // A deny permission lands in the denied list, under the same key the allow form puts in the
  // allowed list.
  EXPECT_THAT(expand_reference(catalogue, "core:window:deny-close").denied,
              ElementsAre("plugin:window|close"));
  // The key comes from the command in the permission, not from its identifier, so "allow-ask"
  // gives message.
  EXPECT_THAT(expand_reference(catalogue, "dialog:allow-ask").allowed,
              ElementsAre("plugin:dialog|message"));
  // An unknown entry in a known group, or a name without a colon, expands to nothing instead of
  // failing.
  EXPECT_THAT(expand_reference(catalogue, "core:window:no-such").allowed, IsEmpty());
  EXPECT_THAT(expand_reference(catalogue, "nothing").allowed, IsEmpty());
}

TEST(CommandKey, DropsTheCorePrefixOnly) {
  // "core:window" loses "core:" and becomes "window", while "dialog" has no such prefix and is
  // used as it is.
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("dialog", "open"), "plugin:dialog|open");
}

}  // namespace
}  // namespace tesmora::desktop
