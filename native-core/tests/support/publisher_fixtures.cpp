/*
 * Builds signed releases of interface modules and the JSON records of a Vexo store for tests to
 * hand to the code that reads them. A release starts as an HTML page: its manifest takes the
 * page's hash and byte count, the manifest's compact text is signed, and the page goes to disk
 * under its hash. A signature covers that exact text, so a manifest or catalogue has to be changed
 * before it is signed. The signing and trust helpers default to the same key and so match unless a
 * test passes another.
 */
#include "support/publisher_fixtures.hpp"

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "support/temp_dir.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"

namespace tesmora::testing {

std::string html_package(std::string_view title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head><body><h1>" + std::string(title) + " \u2013 modulo</h1></body></html>\n";
}

// The hash and size are computed from `package` here, so a page edited afterwards no longer
// matches. The size counts bytes, not characters: the dash in html_package's heading adds 3.
nlohmann::ordered_json interface_manifest(std::string_view module, std::string_view version,
                                          std::string_view package, std::uint32_t host_api, std::string_view url) {
  return {
      {"schema", 1},
      {"module", module},
      {"version", version},
      {"host_api", host_api},
      {"url", url},
      {"sha256", sha256_hex(package)},
      {"size", package.size()},
      {"notes", "Release " + std::string(version)},
  };
}

// Both parts of the envelope are base64, but the signature is made over the raw payload bytes, not
// over their base64 text.
workspace::SignedEnvelope sign_interface_payload(std::string_view payload, const TestSigningKey& key) {
  return {base64_encode(payload), base64_encode(ed25519_sign(key, payload))};
}

workspace::SignedEnvelope sign_interface_manifest(const nlohmann::ordered_json& manifest, const TestSigningKey& key) {
  return sign_interface_payload(manifest.dump(), key);
}

workspace::ui_modules::Trust publisher_trust(const TestSigningKey& key, std::string_view feed_url) {
  return {std::string(feed_url), base64_encode(key.public_key)};
}

CachedRelease cache_release(const std::filesystem::path& folder, std::string_view module, std::string_view version,
                            std::uint32_t host_api, const TestSigningKey& key) {
  CachedRelease release;
  // The version is part of the page's text, so releases "1.0.0" and "1.1.0" of one module get
  // different hashes and lie side by side in `folder`.
  release.package = html_package(std::string(module) + " " + std::string(version));
  release.sha256 = sha256_hex(release.package);
  release.envelope = sign_interface_manifest(interface_manifest(module, version, release.package, host_api), key);
  write_file(folder / (release.sha256 + ".html"), release.package);
  return release;
}

CachedRelease install_active_release(const workspace::ui_modules::InterfaceModule& module,
                                     std::string_view version) {
  auto release = cache_release(module.folder(), module.id(), version, module.host_bridge());
  auto state = workspace::ui_modules::read_interface_state(module);
  auto held = workspace::ui_modules::lock_interface_module(module);
  if (!state || !held) throw std::runtime_error("interface module state unavailable");
  // cache_release signed with the default key as well; trust in another key would not fit the
  // envelope made active below.
  state->trust = publisher_trust();
  state->active = release.envelope;
  if (!workspace::ui_modules::write_interface_state(*held, module, *state, "checked")) {
    throw std::runtime_error("interface module state not written");
  }
  return release;
}

nlohmann::ordered_json vexo_layer(std::string_view id) {
  return {{"id", id}, {"name", "Notes"}, {"description", "Shared notes of the room"}, {"color", "#B7F76A"}};
}

// The public key here is the second test key, while the registry and the signing helpers default
// to the first. A release meant for this definition has to be signed with rfc8032_key_2()
// explicitly.
nlohmann::ordered_json vexo_definition(std::string_view id, std::string_view feed_url) {
  return {
      {"id", id},
      {"name", "Notes"},
      {"publisher", "Example Publisher"},
      {"description", "Keeps the notes of a room."},
      {"feed_url", feed_url},
      {"public_key", base64_encode(rfc8032_key_2().public_key)},
      {"host_api", 5},
      {"definition_version", 1},
      {"capabilities", {"room.chat"}},
      {"layers", nlohmann::ordered_json::array({vexo_layer()})},
  };
}

nlohmann::ordered_json vexo_catalog(std::uint64_t revision, nlohmann::ordered_json apps) {
  return {{"schema", 1}, {"revision", revision}, {"apps", std::move(apps)}};
}

nlohmann::ordered_json vexo_registry(std::string_view url, const TestSigningKey& key) {
  return {{"url", url}, {"public_key", base64_encode(key.public_key)}};
}

std::string signed_catalog_document(const nlohmann::ordered_json& catalog, const TestSigningKey& key) {
  return sign_interface_payload(catalog.dump(), key).serialize();
}

void write_vexo_store(const std::filesystem::path& data_dir, const std::vector<std::string>& installed) {
  std::vector<nlohmann::ordered_json> definitions;
  for (const std::string& id : installed) definitions.push_back(vexo_definition(id));
  write_vexo_store_definitions(data_dir, definitions);
}

void write_vexo_store_definitions(const std::filesystem::path& data_dir,
                                  const std::vector<nlohmann::ordered_json>& definitions) {
  // Starting from an object makes an empty `definitions` come out as {} and not as null.
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (const auto& definition : definitions) {
    // The key is the definition's own id: at() throws when "id" is absent, and of two definitions
    // with one id the later stays.
    map[definition.at("id").get<std::string>()] = {
        {"definition", definition}, {"installed_at", "2026-01-02T03:04:05.678Z"}, {"auto_update", true}};
  }
  const nlohmann::ordered_json state = {
      {"registry", vexo_registry("https://store.example/catalog/latest.json")},
      {"catalog", nullptr},
      {"installed", std::move(map)},
      {"last_error", ""},
  };
  std::filesystem::create_directories(data_dir / "provider-store");
  write_file(data_dir / "provider-store" / "state-2.json", state.dump());
}

}  // namespace tesmora::testing
