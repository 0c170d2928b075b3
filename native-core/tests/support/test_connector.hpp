// The test connector program (fakes/connector_program) as signed releases,
// installed releases and handles, plus what tests read back from its data
// folder: its call log, its running instance, its knobs.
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

#include "support/package_fixtures.hpp"

namespace tesmora::workspace {
struct BuiltinConnector;
class Connector;
class ConnectorLauncher;
}  // namespace tesmora::workspace

namespace tesmora::testing {

// The release files of the test connector at `version`, path to content:
// the program, release.json, the three module packages and the runtime
// shims (runtime/python.exe and pythonw.exe, shell scripts running
// /usr/bin/python3). Reads the program from the source tree
// (TESMORA_SOURCE_DIR, which ctest sets).
std::map<std::string, std::string> test_connector_files(std::string_view version);

struct TestRelease {
  std::string package;              // the ZIP file; the shims are mode 0755 in it
  nlohmann::ordered_json manifest;  // describes `package`, connector and version set
  nlohmann::ordered_json envelope;  // the manifest signed with the key given
};

// What a test release holds besides the program.
struct TestReleaseOptions {
  std::uint32_t data_version = 1;                 // the manifest's "data_version"
  std::map<std::string, std::string> extra_files;  // more files, path to content
};

// A signed release of the test connector for `entry` at `version`.
TestRelease build_test_connector_release(const workspace::BuiltinConnector& entry, std::string_view version,
                                         const TestSigningKey& key = rfc8032_key_1(),
                                         const TestReleaseOptions& options = {});

// Unpacks `release` into `version_folder` with unpack_connector_release;
// throws when that fails.
void install_test_release(const std::filesystem::path& version_folder, const TestRelease& release);

// A handle of `entry` on <root>/connectors with the data folder
// <root>/data/<id>, running programs through `launcher` (this platform's
// process launcher when none). Throws when the handle cannot be made.
std::shared_ptr<workspace::Connector> make_test_connector(
    const workspace::BuiltinConnector& entry, const std::filesystem::path& root,
    std::shared_ptr<workspace::ConnectorLauncher> launcher = nullptr);

// The listing of `entry` for connectors.json that applies: its id and
// permissions, the platform, `key`'s public key and an https feed.
nlohmann::ordered_json builtin_listing_json(const workspace::BuiltinConnector& entry,
                                            const TestSigningKey& key = rfc8032_key_1());

// {"schema": schema, "connectors": listings}.
nlohmann::ordered_json policy_json(const std::vector<nlohmann::ordered_json>& listings, int schema = 1);

// Writes knobs.json, or knobs-<version>.json with a version, in `data_dir`.
void write_knobs(const std::filesystem::path& data_dir, const nlohmann::json& knobs,
                 std::optional<std::string_view> version = std::nullopt);

// The call log of `data_dir`, one value per line; empty when there is none.
std::vector<nlohmann::json> read_call_log(const std::filesystem::path& data_dir);

// The record of the background instance of `data_dir` once it listens
// ({"pid", "port", "nonce", "version"}), waiting up to `wait_ms`; null when
// none appeared.
nlohmann::json wait_for_instance(const std::filesystem::path& data_dir, int wait_ms = 5000);

// True when no process `pid` exists or it is a zombie.
bool process_gone(long pid);

// Kills the background instance of `data_dir`, if any, and waits up to 2 s
// until it is gone. For fixtures' tear-down.
void stop_test_instance(const std::filesystem::path& data_dir);

// Live (not zombie) processes of the test connector of `data_dir`: every
// process whose command line names that folder, forked ones included.
std::vector<long> test_connector_processes(const std::filesystem::path& data_dir);

// Live keepers (platform/child_process.hpp) of the connector whose folder
// is `connector_folder`: processes named tesmora-keeper whose command line
// names a unit of that folder.
std::vector<long> test_connector_keepers(const std::filesystem::path& connector_folder);

// Waits until test_connector_processes finds none, up to `wait_ms` (a
// loaded machine's margin); true once none is left.
bool wait_for_no_test_connector_processes(const std::filesystem::path& data_dir, int wait_ms = 10000);

// SIGKILLs every process test_connector_processes finds. For tear-down.
void kill_test_connector_processes(const std::filesystem::path& data_dir);

// Process ids whose parent is `parent`, with their state letter.
std::vector<std::pair<long, char>> child_processes(long parent);

}  // namespace tesmora::testing
