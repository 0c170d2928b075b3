// The certificate set of the device interface: for each address a local
// certificate authority of its own and a server certificate it signed, kept
// sealed in the file "device-tls-<address>.json" of the workspace folder.
//
// The set's JSON text, compact, members in this order:
//   {"certificate": authority PEM, "chain": server PEM + authority PEM,
//    "fingerprint": SHA-256 of the authority's DER as 64 lowercase hex,
//    "key": the server key as one PKCS#8 PEM block,
//    "signing_key": the authority's key as one PKCS#8 PEM block}
// Sets written before signing_key was kept have the first four only.
// Every PEM line, the last included, ends with CR LF.
//
// The file holds that text sealed (crypto/sealed_file.hpp) under a key that
// is one entry of the workspace's connection-secrets store. A file holding
// the set's JSON itself, unsealed, is read as it is and left unsealed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::platform {
class ConnectionSecrets;  // platform/connection_secrets.hpp
}

namespace tesmora::workspace {

using platform::ConnectionSecrets;

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// "device-tls-" + address + ".json" in `data_dir`.
std::filesystem::path device_tls_path(const std::filesystem::path& data_dir, std::string_view address);

// The set of `address`: loaded when an entry stands at its path, else made,
// sealed and saved. Nothing of a loaded set is checked beyond its being
// JSON, except that a set whose server certificate or authority is past its
// end (read with `now`) gets a new server certificate. A new server
// certificate is signed by an authority phones may already trust: the set's
// own, else that of another address's set in `data_dir` (the newest), when
// it holds its usable signing_key, is limited to the private ranges and
// lasts the new certificate's year; else by a new authority. `new_authority`,
// when given, is set to true only when phones must install another
// authority: an existing set changed authority, or a new authority was made
// while sets of other addresses stood in `data_dir`; else false.
//
// Errors: `io_error` (the entry cannot be examined or read, or is not
// UTF-8), `invalid_data` (not JSON, or sealed and not opening with the
// key), `credential_store` (the key cannot be read or kept), `tls_error`
// with the failing creation step's text, and the errors of
// replace_file_atomically. A failure never changes an existing file.
[[nodiscard]] Result<nlohmann::json> load_or_create_device_tls(const std::filesystem::path& data_dir,
                                                               std::string_view address,
                                                               const ConnectionSecrets& secrets,
                                                               const SystemClock& now,
                                                               bool* new_authority = nullptr);

// A new set for `address` (a dotted IPv4 address), with a new authority,
// not saved; the server certificate is valid from now minus 24 hours to now
// plus 365 days, the authority from now minus 24 hours for ten years, with
// a critical Name Constraints extension that permits only the private IPv4
// ranges the device interface accepts (10/8, 172.16/12, 192.168/16,
// 100.64/10) and "localhost", as the DNS name and the loopback 127/8.
[[nodiscard]] Result<nlohmann::json> create_device_tls(std::string_view address, const SystemClock& now);

// `der` as one PEM block with `label`, lines of 64 characters ending CR LF.
std::string pem_block(std::string_view label, std::string_view der);

}  // namespace tesmora::workspace
