/*
 * Joins a fixed catalogue with the saved set of installed ids to tell which applications the user
 * has, and turns the answers into JSON for the page. load_app_library must run first, since the
 * other calls work on the InstalledApps it returns. Lookups by id pass through catalog_entry, so
 * an unknown id fails before the set is consulted. Install and uninstall edit a copy of the set
 * and hand it to replace_installed, which puts the file ahead of memory.
 */
#include "apps/app_library.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "workspace/connectors/release_version.hpp"

namespace tesmora::desktop {
namespace {

constexpr std::string_view kPublisher = "Quendravick";

// The order here is the order of the list the page gets. The table lives as long as the program,
// so pointers and string views into it stay valid.
const std::array<CatalogApp, 2> kCatalog{{
    {"tavrimeno",
     "Tavrimeno",
     "Connect Tavrimeno and organise local document imports and exports by client.",
     {"Connect to the Tavrimeno API to sign in and verify your account",
      "Open the Tavrimeno website in a separate window with its own sign-in",
      "Read completed files from the client upload folders you configure",
      "Save document exports and transfer receipts in the download folders you configure"},
     std::nullopt,
     AppKind::native},
    {"bi",
     "Business intelligence",
     "Open business dashboards with an encrypted local connection and automatic sign-in.",
     {"Save your dashboard address and BI credentials encrypted on this computer",
      "Protect the encryption key in your operating system credential store",
      "Sign in to your configured HTTPS BI service using your own account",
      "Show dashboards in an isolated Tesmora webview without native command access"},
     std::nullopt,
     AppKind::native},
}};

// Saves `installed` and, only when that succeeded, makes it the library's set.
Result<void> replace_installed(InstalledApps& library, std::set<std::string> installed) {
  if (auto saved = save_app_library(library, installed); !saved) return fail(saved.error());
  library.installed = std::move(installed);
  return {};
}

}  // namespace

// On success the pointer is never null and points into kCatalog, so the caller must not free it.
// Ids match exactly, including case.
Result<const CatalogApp*> catalog_entry(std::string_view id) {
  for (const auto& app : kCatalog) {
    if (app.id == id) return &app;
  }
  return fail(app_errors::unknown_app());
}

// Copies the catalogue's views into strings, so the entry owns its texts. The version is the host
// program's, since a catalogue row carries none.
AppEntry build_app_entry(const InstalledApps& library, const CatalogApp& app) {
  AppEntry entry;
  entry.id = std::string(app.id);
  entry.name = std::string(app.name);
  entry.description = std::string(app.description);
  entry.version = std::string(workspace::kHostVersion);
  entry.publisher = std::string(kPublisher);
  entry.kind = app.kind;
  for (auto permission : app.permissions) entry.permissions.emplace_back(permission);
  entry.installed = library.installed.contains(entry.id);
  // A native application needs no address to be available; a web one without launch_url is listed
  // but cannot be installed.
  entry.available = app.kind == AppKind::native || app.launch_url.has_value();
  if (app.launch_url) entry.launch_url = std::string(*app.launch_url);
  return entry;
}

std::vector<AppEntry> list_app_entries(const InstalledApps& library) {
  std::vector<AppEntry> entries;
  for (const auto& app : kCatalog) entries.push_back(build_app_entry(library, app));
  return entries;
}

Result<AppEntry> app_catalog_entry(const InstalledApps& library, std::string_view id) {
  auto app = catalog_entry(id);
  if (!app) return fail(app.error());
  return build_app_entry(library, **app);
}

// Installed is tested before available, so an application that fails both reports
// extension_not_installed.
Result<AppEntry> find_app(const InstalledApps& library, std::string_view id) {
  auto entry = app_catalog_entry(library, id);
  if (!entry) return fail(entry.error());
  if (!entry->installed) return fail(app_errors::extension_not_installed());
  if (!entry->available) return fail(app_errors::application_unavailable());
  return entry;
}

Result<InstalledApps> load_app_library(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(app_errors::app_store_error());
  // One byte over the cap tells a larger file apart.
  auto file = platform::read_file_prefix(folder / kAppsFileName, kMaxAppsFileBytes + 1);
  switch (file.status) {
    // The first start saves the default set at once. Once the user removes everything, the file
    // exists with an empty list, so a later start does not bring the default back.
    case platform::FilePrefix::Status::missing: {
      InstalledApps library{folder, {}};
      if (auto created = replace_installed(library, {"tavrimeno"}); !created) {
        return fail(created.error());
      }
      return library;
    }
    case platform::FilePrefix::Status::failed:
      return fail(app_errors::app_store_error());
    case platform::FilePrefix::Status::read:
      break;
  }
  // A file of 65,536 bytes passes; any longer one arrives here as 65,537 bytes and is refused
  // before parsing.
  if (file.bytes.size() > kMaxAppsFileBytes) return fail(app_errors::app_state_invalid());
  auto installed = parse_stored_apps(file.bytes);
  if (!installed) return fail(installed.error());
  return InstalledApps{folder, std::move(*installed)};
}

Result<void> save_app_library(const InstalledApps& library, const std::set<std::string>& installed) {
  // The shared replacement writes a temporary file beside apps.json, flushes
  // it, renames it over apps.json and flushes the folder; on failure the
  // temporary file is gone and apps.json is as it was.
  if (!replace_file_atomically(library.folder / kAppsFileName, stored_apps_text(installed))) {
    return fail(app_errors::app_store_error());
  }
  return {};
}

Result<AppEntry> install_app_entry(InstalledApps& library, std::string_view id) {
  auto app = catalog_entry(id);
  if (!app) return fail(app.error());
  // Tested before the installed check, so an unavailable application is refused even if its id is
  // already in the set.
  if (!build_app_entry(library, **app).available) return fail(app_errors::application_unavailable());
  if (!library.installed.contains(std::string(id))) {
    // Working on a copy leaves the library's set as it was when the save fails.
    auto installed = library.installed;
    installed.insert(std::string(id));
    if (auto changed = replace_installed(library, std::move(installed)); !changed) {
      return fail(changed.error());
    }
  }
  // Built after the change, so the entry already says installed.
  return build_app_entry(library, **app);
}

// Unlike installing, this does not ask for availability, so an application that has lost its
// address can still be removed.
Result<AppEntry> uninstall_app_entry(InstalledApps& library, std::string_view id) {
  auto app = catalog_entry(id);
  if (!app) return fail(app.error());
  if (library.installed.contains(std::string(id))) {
    auto installed = library.installed;
    installed.erase(std::string(id));
    if (auto changed = replace_installed(library, std::move(installed)); !changed) {
      return fail(changed.error());
    }
  }
  return build_app_entry(library, **app);
}

Result<std::string> web_workspace_url(const InstalledApps& library, std::string_view id,
                                      tavrimeno::Environment environment,
                                      const WebWorkspaceAddresses& addresses) {
  auto entry = find_app(library, id);
  if (!entry) return fail(entry.error());
  // This id takes its address from the environment, not from the catalogue, where its launch_url
  // is empty. "bi" has none either: being native it passes find_app, then ends in
  // application_unavailable below.
  if (id == "tavrimeno") {
    return environment == tavrimeno::Environment::sandbox ? addresses.sandbox : addresses.production;
  }
  if (!entry->launch_url) return fail(app_errors::application_unavailable());
  return *entry->launch_url;
}

std::string_view app_kind_text(AppKind kind) { return kind == AppKind::web ? "web" : "native"; }

namespace {

// The ordered JSON type keeps keys in insertion order, so the order of these assignments is the
// order in the output; the plain type would sort them by name.
nlohmann::ordered_json entry_value(const AppEntry& entry) {
  nlohmann::ordered_json value;
  value["id"] = entry.id;
  value["name"] = entry.name;
  value["description"] = entry.description;
  value["version"] = entry.version;
  value["publisher"] = entry.publisher;
  value["kind"] = app_kind_text(entry.kind);
  value["permissions"] = entry.permissions;
  value["installed"] = entry.installed;
  value["available"] = entry.available;
  // An absent address is written as null, so the key is present in every entry.
  value["launch_url"] = entry.launch_url ? nlohmann::ordered_json(*entry.launch_url) : nullptr;
  return value;
}

}  // namespace

std::string app_entry_json(const AppEntry& entry) { return entry_value(entry).dump(); }

std::string app_entries_json(const std::vector<AppEntry>& entries) {
  // Starting from an explicit array makes an empty list print as [] rather than null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) list.push_back(entry_value(entry));
  return list.dump();
}

}  // namespace tesmora::desktop
