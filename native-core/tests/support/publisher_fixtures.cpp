#include "support/publisher_fixtures.hpp"

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::testing {

std::string html_package(std::string_view title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head><body><h1>" + std::string(title) + " \u2013 modulo</h1></body></html>\n";
}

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
  release.package = html_package(std::string(module) + " " + std::string(version));
  release.sha256 = sha256_hex(release.package);
  release.envelope = sign_interface_manifest(interface_manifest(module, version, release.package, host_api), key);
  write_file(folder / (release.sha256 + ".html"), release.package);
  return release;
}

}  // namespace tesmora::testing
