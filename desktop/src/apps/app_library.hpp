// The application library: which of the program's two built-in applications
// (Tavrimeno and Business intelligence) the user has installed, kept in
// apps.json in the application data folder.
//
// The catalogue is fixed at build time. The library is loaded once at
// start-up and afterwards read and changed only by holders of the desktop
// state's lock (desktop_state.hpp), so nothing here locks. Every change
// writes the file first and changes the set in memory only when that
// succeeded. Errors are values: the {code, message} of the shell's commands.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_errors.hpp"
#include "core/error.hpp"
#include "tavrimeno/environment.hpp"

namespace tesmora::desktop {

enum class AppKind { native, web };

struct CatalogApp {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> permissions;
  std::optional<std::string_view> launch_url;  // an https address
  AppKind kind = AppKind::native;
};

// The application as the page sees it; its JSON keys keep this order.
struct AppEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string publisher;
  AppKind kind = AppKind::native;
  std::vector<std::string> permissions;
  bool installed = false;
  bool available = false;
  std::optional<std::string> launch_url;
  bool operator==(const AppEntry&) const = default;
};

// The library in memory. Invariant: every id of `installed` is a catalogue id.
struct InstalledApps {
  std::filesystem::path folder;  // holds apps.json
  std::set<std::string> installed;
};

// The web sign-in pages of the Tavrimeno application, one per environment.
struct WebWorkspaceAddresses {
  std::string sandbox = "https://sandbox.tavrimeno.cz/connect/login";
  std::string production = "https://app.tavrimeno.cz/connect/login";
};

inline constexpr std::string_view kAppsFileName = "apps.json";
// Longest apps.json the loader accepts.
inline constexpr std::size_t kMaxAppsFileBytes = 65'536;

// The catalogue entry `id`. Error: unknown_app.
[[nodiscard]] Result<const CatalogApp*> catalog_entry(std::string_view id);

AppEntry build_app_entry(const InstalledApps& library, const CatalogApp& app);
std::vector<AppEntry> list_app_entries(const InstalledApps& library);
// The entry of a catalogue id, installed or not. Error: unknown_app.
[[nodiscard]] Result<AppEntry> app_catalog_entry(const InstalledApps& library, std::string_view id);
// The entry of a catalogue id that is installed and available. Errors, tested
// in this order: unknown_app, extension_not_installed, application_unavailable.
[[nodiscard]] Result<AppEntry> find_app(const InstalledApps& library, std::string_view id);

// Reads apps.json in `folder` (created with its parents when missing). A
// missing file is created at once holding "tavrimeno". Errors:
// app_store_error (folder, read or the first save), app_state_invalid (over
// 65,536 bytes, not exactly {"schema_version": 1, "installed": [ids]}, an id
// outside the catalogue); the file is never written on these.
[[nodiscard]] Result<InstalledApps> load_app_library(const std::filesystem::path& folder);

// Writes `installed` to apps.json in the library's folder, replacing it
// atomically; the library itself is not changed. Error: app_store_error
// (apps.json keeps its old content, no temporary file is left).
[[nodiscard]] Result<void> save_app_library(const InstalledApps& library,
                                            const std::set<std::string>& installed);

// Adds `id` (saving first) and answers its entry. Errors: unknown_app,
// application_unavailable, app_store_error (nothing changed). An installed
// application writes nothing.
[[nodiscard]] Result<AppEntry> install_app_entry(InstalledApps& library, std::string_view id);
// Removes `id` (saving first) and answers its entry. Errors: unknown_app,
// app_store_error (nothing changed). An application that is not installed
// writes nothing.
[[nodiscard]] Result<AppEntry> uninstall_app_entry(InstalledApps& library, std::string_view id);

// The https address at which the application's web workspace opens: the
// sign-in page of `environment` for "tavrimeno", the catalogue's launch
// address otherwise. Errors: those of find_app; application_unavailable when
// there is no address.
[[nodiscard]] Result<std::string> web_workspace_url(const InstalledApps& library, std::string_view id,
                                                    tavrimeno::Environment environment,
                                                    const WebWorkspaceAddresses& addresses);

// The text of apps.json for `installed` (two-space indent, no final line
// break), and the strict reading of such a text into its id set.
std::string stored_apps_text(const std::set<std::string>& installed);
// Error: app_state_invalid.
[[nodiscard]] Result<std::set<std::string>> parse_stored_apps(std::string_view text);

// The entry as the JSON object the page gets, {"id", "name", ...,
// "launch_url"} in the declared order, and a list of entries likewise.
std::string app_entry_json(const AppEntry& entry);
std::string app_entries_json(const std::vector<AppEntry>& entries);
std::string_view app_kind_text(AppKind kind);

}  // namespace tesmora::desktop
