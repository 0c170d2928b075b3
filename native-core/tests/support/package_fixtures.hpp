// Fixtures for connector releases: Ed25519 signing with the RFC 8032 test
// keys, manifests and listings that verify, and ZIP packages built with
// libzip (zip_fixtures.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/zip_fixtures.hpp"

namespace tesmora::http {
class HttpClient;
}

namespace tesmora::testing {

// A connector's download client as the tests use it against a loopback
// server: http and https, trusting `ca_file`, and a connect time-out long
// enough for a TLS handshake on a starved machine under the sanitizers.
std::unique_ptr<http::HttpClient> loopback_download_client(const std::filesystem::path& ca_file);

// The key pairs of RFC 8032 section 7.1, TEST 1 and TEST 2 (raw bytes).
struct TestSigningKey {
  std::string secret;      // 32 bytes
  std::string public_key;  // 32 bytes
};
const TestSigningKey& rfc8032_key_1();
const TestSigningKey& rfc8032_key_2();

std::string from_hex(std::string_view hex);

// The 64-byte Ed25519 signature of `message` with `key`.
std::string ed25519_sign(const TestSigningKey& key, std::string_view message);

// A manifest of the "pohoda" connector that passes every check, members in
// declaration order; tests change members before signing it.
nlohmann::ordered_json valid_manifest();

// The listing text of "pohoda" whose key is `key`'s public key, with the feed
// address `feed_url`.
nlohmann::ordered_json listing_json(const TestSigningKey& key,
                                    std::string_view feed_url = "https://feeds.example/pohoda/latest.json");

// {"payload": base64(payload), "signature": base64(signature of payload)}.
nlohmann::ordered_json signed_envelope_json(std::string_view payload,
                                            const TestSigningKey& key = rfc8032_key_1());

// payload-sha256.json for `files` (path to content): compact, paths ascending.
std::string file_list_json(const std::map<std::string, std::string>& files);

// A package of `files` plus its file list, with the manifest members that
// describe it ("sha256", "size", "files_sha256") set in `manifest`.
std::string build_package(const std::map<std::string, std::string>& files, nlohmann::ordered_json& manifest,
                          std::vector<ZipEntry> extra_entries = {});

// A package whose file list is the text `list` (the first entry), followed by
// `entries`; sets the manifest members as build_package does.
std::string build_package_from(const std::string& list, const std::vector<ZipEntry>& entries,
                               nlohmann::ordered_json& manifest);

}  // namespace tesmora::testing
