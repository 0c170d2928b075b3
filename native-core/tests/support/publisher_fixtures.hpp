// Fixtures for signed interface modules: release manifests, envelopes signed
// with the RFC 8032 test keys (package_fixtures.hpp), the trust that accepts
// them, small HTML packages, and releases placed in a module's cache folder
// as a download would leave them; a matcher for what the interface-update
// rules refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "support/package_fixtures.hpp"
#include "workspace/ui_modules/interface_errors.hpp"
#include "workspace/ui_modules/interface_records.hpp"

namespace tesmora::workspace::ui_modules {
class InterfaceModule;
}

namespace tesmora::testing {

// The feed address the fixtures' trusts name by default.
inline constexpr std::string_view kTestFeedUrl = "https://publisher.example/modules/feed.json";

// A small, valid UTF-8 HTML page whose text names `title`.
std::string html_package(std::string_view title);

// A manifest that passes every rule for `module` with the package `package`
// ("sha256" and "size" describe it), members in declared order; tests change
// members before signing it.
nlohmann::ordered_json interface_manifest(std::string_view module, std::string_view version,
                                          std::string_view package, std::uint32_t host_api = 1,
                                          std::string_view url = "package.html");

// The envelope of exactly `payload`, signed with `key`.
workspace::SignedEnvelope sign_interface_payload(std::string_view payload,
                                                 const TestSigningKey& key = rfc8032_key_1());
// The envelope of `manifest` as compact JSON text, signed with `key`.
workspace::SignedEnvelope sign_interface_manifest(const nlohmann::ordered_json& manifest,
                                                  const TestSigningKey& key = rfc8032_key_1());

// The trust in `key` with `feed_url`.
workspace::ui_modules::Trust publisher_trust(const TestSigningKey& key = rfc8032_key_1(),
                                             std::string_view feed_url = kTestFeedUrl);

struct CachedRelease {
  workspace::SignedEnvelope envelope;
  std::string package;
  std::string sha256;
};

// A signed release of `module` whose package is written to `folder` as
// <sha256>.html.
CachedRelease cache_release(const std::filesystem::path& folder, std::string_view module,
                            std::string_view version, std::uint32_t host_api = 1,
                            const TestSigningKey& key = rfc8032_key_1());

// A release of `module` (for its own host bridge) cached as a download
// leaves it and made the module's active version, with the trust in the
// default key; throws when the state cannot be written.
CachedRelease install_active_release(const workspace::ui_modules::InterfaceModule& module,
                                     std::string_view version);

// The Vexo store's records as JSON, members in declaration order, each
// passing every rule; tests change members before reading or signing them.
// An ordinary Vexo `id` with one "room.chat" capability and one layer.
nlohmann::ordered_json vexo_layer(std::string_view id = "notes");
nlohmann::ordered_json vexo_definition(std::string_view id = "notes-vexo",
                                       std::string_view feed_url = "https://vexo.example/notes/latest.json");
nlohmann::ordered_json vexo_catalog(std::uint64_t revision, nlohmann::ordered_json apps);
nlohmann::ordered_json vexo_registry(std::string_view url, const TestSigningKey& key = rfc8032_key_1());

// The signed catalogue document of `catalog` (its compact text) as served.
std::string signed_catalog_document(const nlohmann::ordered_json& catalog,
                                    const TestSigningKey& key = rfc8032_key_1());

// Writes provider-store/state-2.json in `data_dir`: a store with a registry
// and the Vexos `installed` (ordinary Definitions of those ids).
void write_vexo_store(const std::filesystem::path& data_dir, const std::vector<std::string>& installed);
// The same with these Definitions installed under their ids.
void write_vexo_store_definitions(const std::filesystem::path& data_dir,
                                  const std::vector<nlohmann::ordered_json>& definitions);

// The result failed with the interface-update code and exactly `message`.
MATCHER_P(RefusedWith, message, "refused with \"" + std::string(message) + "\"") {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with " << arg.error().code << " \"" << arg.error().message << "\"";
  return arg.error().code == ::tesmora::workspace::ui_modules::kInterfaceUpdateCode &&
         arg.error().message == message;
}

}  // namespace tesmora::testing
