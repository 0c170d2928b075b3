/*
 * Builds connector releases whose hashes and signatures agree with their contents. build_package
 * turns a map of files into a file list and ZIP entries and hands both to build_package_from,
 * which writes the archive's hashes and size back into the caller's manifest. Signing therefore
 * has to come after packaging: signed_envelope_json covers exactly the payload bytes it is given,
 * not later changes to the manifest. A client or signature that cannot be made ends in
 * std::runtime_error.
 */
#include "support/package_fixtures.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "http/http_client.hpp"

namespace tesmora::testing {

std::unique_ptr<http::HttpClient> loopback_download_client(const std::filesystem::path& ca_file) {
  auto client = http::HttpClient::create(
      {.https_only = false, .connect_timeout = std::chrono::seconds(120), .extra_ca_file = ca_file});
  if (!client) throw std::runtime_error("download client");
  return std::move(*client);
}

// Reads two digits at a time, so "9d61" becomes the bytes 0x9d and 0x61. std::stoi throws when a
// pair does not begin with a number.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

const TestSigningKey& rfc8032_key_1() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every caller.
  static const TestSigningKey key{
      from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
      from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")};
  return key;
}

const TestSigningKey& rfc8032_key_2() {
  static const TestSigningKey key{
      from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
      from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")};
  return key;
}

std::string ed25519_sign(const TestSigningKey& key, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(key.secret.data()), key.secret.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing. `length` goes in as the
  // buffer's capacity and comes back as the bytes written. The null checks stand first so that
  // OpenSSL is not called with a missing key or context.
  if (!pkey || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

nlohmann::ordered_json valid_manifest() {
  return {
      {"schema", 1},
      {"connector", "pohoda"},
      {"version", "1.4.2"},
      {"platform", "windows-x86_64"},
      {"min_tesmora", "0.16.0"},
      {"api", 3},
      {"data_version", 1},
      {"url", "pohoda-1.4.2.zip"},
      {"sha256", std::string(64, 'a')},
      {"size", 1000},
      {"files_sha256", std::string(64, 'b')},
      {"notes", "Fixes."},
  };
}

nlohmann::ordered_json listing_json(const TestSigningKey& key, std::string_view feed_url) {
  // json::array is spelled out for "used_by" because nlohmann reads a braced list of string-keyed
  // pairs as an object; here one object must sit inside a list. The three plain strings of
  // "permissions" are no pairs and become an array unaided.
  return {
      {"id", "pohoda"},
      {"name", "Pohoda connector"},
      {"publisher", "Varnex"},
      {"platform", "windows-x86_64"},
      {"feed_url", feed_url},
      {"public_key", base64_encode(key.public_key)},
      {"used_by", nlohmann::ordered_json::array({{{"app", "tavrimeno"}, {"layer", "pohoda"}}})},
      {"permissions", {"run-at-sign-in", "run-pohoda-xml", "save-to-folder"}},
  };
}

nlohmann::ordered_json signed_envelope_json(std::string_view payload, const TestSigningKey& key) {
  // The signature is over the raw payload, not over its base64 text.
  return {{"payload", base64_encode(payload)}, {"signature", base64_encode(ed25519_sign(key, payload))}};
}

std::string file_list_json(const std::map<std::string, std::string>& files) {
  // Plain json sorts its keys, unlike ordered_json, so equal files give equal bytes and the same
  // "files_sha256".
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [path, content] : files) list[path] = sha256_hex(content);
  return list.dump();
}

std::string build_package_from(const std::string& list, const std::vector<ZipEntry>& entries,
                               nlohmann::ordered_json& manifest) {
  std::vector<ZipEntry> all{{.name = "payload-sha256.json", .content = list}};
  all.insert(all.end(), entries.begin(), entries.end());
  auto zip = build_zip(all);
  // The archive must be finished before it is hashed and measured. "files_sha256" comes from the
  // text `list` alone, so it matches even a list that disagrees with `entries`.
  manifest["sha256"] = sha256_hex(zip);
  manifest["size"] = zip.size();
  manifest["files_sha256"] = sha256_hex(list);
  return zip;
}

std::string build_package(const std::map<std::string, std::string>& files, nlohmann::ordered_json& manifest,
                          std::vector<ZipEntry> extra_entries) {
  std::vector<ZipEntry> entries;
  for (const auto& [path, content] : files) entries.push_back({.name = path, .content = content});
  // Extra entries are packed but not listed: one file and one extra give three entries, of which
  // the list names one.
  for (auto& extra : extra_entries) entries.push_back(std::move(extra));
  return build_package_from(file_list_json(files), entries, manifest);
}

}  // namespace tesmora::testing
