/*
 * Keeps two small JSON records in the connector folder and clears away what an interrupted
 * operation left there. The highest-version record is both the floor that refuse_older_release
 * tests against and the value record_highest_version compares with before writing. The install
 * record is written by note_first_install and read back by tidy_connector, which uses it to undo
 * the start-up entry of an install that never finished. A record that is missing, too large or
 * unreadable counts as absent.
 */
#include "workspace/connectors/connector_leftovers.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "platform/receipt_files.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_start_stop.hpp"
#include "workspace/connectors/connector_state.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/connector_update.hpp"
#include "workspace/connectors/installed_files.hpp"
#include "workspace/connectors/package_errors.hpp"
#include "workspace/connectors/release_version.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHighestFile = "highest.json";
constexpr std::string_view kInstallingFile = "installing.json";
constexpr std::size_t kMaxSmallRecordBytes = 65'536;

std::optional<std::string> read_small_record(const Connector& connector, std::string_view name) {
  // Asking for one byte over the limit tells a file of exactly 65,536 bytes, which is accepted,
  // from a longer one, which would otherwise be cut short and pass as whole.
  auto read = platform::read_file_prefix(connector.path(std::string(name)), kMaxSmallRecordBytes + 1);
  if (read.status != platform::FilePrefix::Status::read || read.bytes.size() > kMaxSmallRecordBytes) return std::nullopt;
  return std::move(read.bytes);
}

// The version of the release "installing.json" names, when it verifies and
// its version folder passes its check.
std::optional<std::string> interrupted_install(const Connector& connector) {
  const auto text = read_small_record(connector, kInstallingFile);
  if (!text) return std::nullopt;
  auto envelope = SignedEnvelope::deserialize(*text);
  if (!envelope) return std::nullopt;
  // What the file says is not enough: the envelope must verify again before its version names a
  // folder whose program gets run.
  const auto manifest = verified_release(connector, std::optional<SignedEnvelope>(std::move(*envelope)));
  if (!manifest) return std::nullopt;
  // An exception from the check counts as a failed check, so the rest of the clean-up still runs.
  try {
    if (!verify_installed_files(connector.path(manifest->version), *manifest)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return manifest->version;
}

// Removes the staging folders; listed first, removed after, so the listing
// is not disturbed.
void remove_staging_folders(const Connector& connector) {
  std::vector<fs::path> folders;
  std::error_code ec;
  // increment(ec) reports a fault through `ec` where ++ would throw. A fault ends the listing, and
  // the folders found so far are still removed.
  for (fs::directory_iterator it(connector.folder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link with a staging name is left alone even when
    // it points to a folder.
    if (it->path().filename().string().starts_with(kStagingFolderPrefix) &&
        fs::is_directory(it->symlink_status(type_ec)) && !type_ec) {
      folders.push_back(it->path());
    }
  }
  for (const auto& folder : folders) (void)platform::remove_tree(folder);
}

}  // namespace

std::string recorded_highest_version(const Connector& connector) {
  const auto text = read_small_record(connector, kHighestFile);
  if (!text) return {};
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends as an empty result.
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return {};
  const auto highest = value.find("highest");
  if (highest == value.end() || !highest->is_string()) return {};
  const auto& version = highest->get_ref<const std::string&>();
  // Only a string that parses is returned, which is why the callers below may dereference the
  // parse of a non-empty result without a check.
  return parse_release_version(version) ? version : std::string();
}

Result<void> record_highest_version(const Connector& connector, std::string_view version) {
  const auto offered = parse_release_version(version);
  if (!offered) return fail(offered.error());
  const auto recorded = recorded_highest_version(connector);
  // With 1.4.0 recorded, 1.3.0 and 1.4.0 both succeed here without a write, while 1.5.0 goes on to
  // replace the record.
  if (!recorded.empty() && *parse_release_version(recorded) >= *offered) return {};
  return replace_file_atomically(connector.path(std::string(kHighestFile)),
                                 nlohmann::json{{"highest", version}}.dump());
}

Result<void> refuse_older_release(const Connector& connector, std::string_view version) {
  const auto offered = parse_release_version(version);
  if (!offered) return fail(offered.error());
  const auto recorded = recorded_highest_version(connector);
  // Only a strictly lower version is refused, so the recorded release itself can be installed
  // again after a removal. Without a record every well-formed version passes.
  if (!recorded.empty() && *offered < *parse_release_version(recorded)) return fail(newer_version_ran_error(recorded));
  return {};
}

// Stores the whole envelope rather than the version alone, so that interrupted_install can verify
// it when reading it back.
Result<void> note_first_install(const Connector& connector, const SignedEnvelope& envelope) {
  return replace_file_atomically(connector.path(std::string(kInstallingFile)), envelope.serialize());
}

void clear_first_install(const Connector& connector) {
  (void)platform::remove_file(connector.path(std::string(kInstallingFile)));
}

ConnectorProcessesEnded tidy_connector(const std::shared_ptr<Connector>& connector, const ConnectorState& state) {
  ConnectorProcessesEnded ended;
  remove_leftover_temporaries(connector->folder());
  remove_staging_folders(*connector);
  // An installed connector keeps its version folders: one no slot names may
  // be an update prepared before a crash, which the next check takes up.
  // Its state names its release, so an install record is moot.
  if (state.installed) {
    // Returns zero counts, as no process of an installed connector is ended here.
    clear_first_install(*connector);
    return ended;
  }
  // Processes end first, so that none is still running from the version folders removed below.
  ended = end_connector_processes(connector);
  // The step runs the release's own program, so it must come before its version folder is removed,
  // and the record must be read before it is cleared. A failed step does not hold up the clean-up.
  if (const auto version = interrupted_install(*connector)) {
    (void)run_connector_step(connector, *version, {"--startup-entry", "off"}, kStartupEntryStepSeconds);
  }
  clear_first_install(*connector);
  remove_unused_versions(*connector, state);
  return ended;
}

}  // namespace tesmora::workspace
