/*
 * Keeps one connector's saved decisions on disk and answers small questions derived from them.
 * Text from disk must pass file type and size checks before the strict parser sees it, and a save
 * replaces the state first and adds its receipt second. A stored envelope is not taken at its
 * word: the queries that need its version, hash or api verify it again against the current
 * listing, so their answers can change when the listing does. No lock is taken on the file, so a
 * caller that loads, changes and saves must keep other writers out for that whole span.
 */
#include "workspace/connectors/connector_state.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/strict_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/files.hpp"
#include "platform/folder_tree.hpp"
#include "platform/random.hpp"
#include "platform/receipt_files.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"
#include "workspace/connectors/release_feed.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;

// The state is four levels deep at most (state, envelope or notice, text);
// skipped unknown members may nest further, within reason.
constexpr std::size_t kStateDepth = 64;
constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kReceiptPrefix = "receipt-";
constexpr std::string_view kReceiptSuffix = ".json";

// The keys are literals written in byte order, so the pieces must stay in this sequence for
// receipts to keep that order. Text values go through append_json_string, which does the quoting.
std::string receipt_text(std::string_view action, const std::optional<ReleaseSummary>& active,
                         std::string_view at, std::string_view connector,
                         const std::optional<ReleaseSummary>& previous, const std::optional<ReleaseSummary>& staged) {
  std::string out = "{\"action\":";
  json::append_json_string(out, action);
  out += ",\"active\":";
  json::write_value(out, active);
  out += ",\"at\":";
  json::append_json_string(out, at);
  out += ",\"connector\":";
  json::append_json_string(out, connector);
  out += ",\"previous\":";
  json::write_value(out, previous);
  out += ",\"staged\":";
  json::write_value(out, staged);
  out += '}';
  return out;
}

}  // namespace

// Changes the state in memory only; the notice lasts once save_connector_state has written it.
void ConnectorState::set_notice(std::string code, std::string message) {
  notice = Notice{std::move(code), std::move(message), now_rfc3339()};
}

// Works in two stages: the text becomes a JSON value under the depth limit, then the schema maps
// it onto the members. A fault in either stage is returned. Absent members take their defaults, so
// "{}" reads as a default state.
json::ReadResult<ConnectorState> ConnectorState::deserialize(std::string_view text) {
  auto value = json::parse_strict(text, kStateDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::read_value<ConnectorState>(*value);
}

std::string ConnectorState::serialize() const { return json::write_document(*this); }

Result<ConnectorState> load_connector_state(const Connector& connector) {
  const auto file = connector.path(std::string(kStateFile));
  std::error_code ec;
  // status follows links, so a link whose target is gone counts as no file here, while a link to
  // an existing file goes on to the check below.
  if (!fs::exists(fs::status(file, ec)) || ec) return ConnectorState{};
  // symlink_status looks at the entry itself, which is what lets a link be told from the file it
  // points to.
  const auto own = fs::symlink_status(file, ec);
  if (ec) return fail(io_error());
  if (fs::is_symlink(own)) return fail(connector_state_error());
  // Only a regular file is read: a folder, pipe or device in its place is a
  // state that needs review, not a read fault.
  if (!fs::is_regular_file(own)) return fail(connector_state_error());
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(io_error());
  // Exactly 524,288 bytes still passes; 524,289 is refused before anything is read.
  if (size > kMaxStateBytes) return fail(connector_state_error());
  // Asks for one byte more than allowed, so a file that grew after the size check shows up as too
  // long instead of being cut at the limit and parsed.
  auto read = platform::read_file_prefix(file, kMaxStateBytes + 1);
  if (read.status != platform::FilePrefix::Status::read) return fail(io_error());
  if (read.bytes.size() > kMaxStateBytes) return fail(connector_state_error());
  auto state = ConnectorState::deserialize(read.bytes);
  if (!state) return fail(connector_state_error());
  return std::move(*state);
}

// The state goes first, so a receipt is never written for a state that failed to save.
Result<void> save_connector_state(const Connector& connector, const ConnectorState& state, std::string_view action) {
  if (auto saved = replace_file_atomically(connector.path(std::string(kStateFile)), state.serialize()); !saved) {
    return saved;
  }
  // Fetched once, so all three summaries are judged against the same listing even if another is
  // applied meanwhile.
  const auto listing = connector.listing();
  // The new state is already in place from here on, so an error returned below does not mean that
  // the old one still stands.
  auto id = random_id();
  if (!id) return fail(id.error());
  const auto text = receipt_text(action, release_summary(listing, state.active), now_rfc3339(), connector.id(),
                                 release_summary(listing, state.previous), release_summary(listing, state.staged));
  auto written = replace_file_atomically(
      connector.path(std::string(kReceiptPrefix) + *id + std::string(kReceiptSuffix)), text);
  // Older receipts are pruned only after the new one is written, so a failed write costs none of
  // them.
  if (written) keep_newest_receipts(connector.folder(), kKeptReceipts);
  return written;
}

Result<Listing> connector_listing(const Connector& connector) {
  if (auto listing = connector.listing()) return std::move(*listing);
  return fail("connector_unavailable",
              "This Tesmora doesn\u2019t include the " + std::string(connector.entry().title) + ".");
}

Result<void> require_supported(const Connector& connector) {
  if (connector.launcher()->supported()) return {};
  return fail("connector_windows_only", std::string(connector.entry().platform_text));
}

// Folds every reason into an empty result: callers cannot tell an absent envelope from one that
// was refused.
std::optional<ConnectorManifest> verified_release(const Connector& connector,
                                                  const std::optional<SignedEnvelope>& envelope) {
  if (!envelope) return std::nullopt;
  const auto listing = connector.listing();
  if (!listing) return std::nullopt;
  auto manifest = verify_connector_release(*envelope, *listing);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

// Takes the listing from the caller, not from the connector, so that several envelopes can be
// summarized against one copy.
std::optional<ReleaseSummary> release_summary(const std::optional<Listing>& listing,
                                              const std::optional<SignedEnvelope>& envelope) {
  if (!listing || !envelope) return std::nullopt;
  auto manifest = verify_connector_release(*envelope, *listing);
  if (!manifest) return std::nullopt;
  return ReleaseSummary{std::move(manifest->sha256), std::move(manifest->version)};
}

// Leaves before verified_release when nothing is installed, which spares the signature check.
bool needs_review(const Connector& connector, const ConnectorState& state) {
  if (!state.installed) return false;
  return needs_review(connector, state, verified_release(connector, state.active));
}

bool needs_review(const Connector& connector, const ConnectorState& state,
                  const std::optional<ConnectorManifest>& active) {
  const auto listing = connector.listing();
  if (!listing || !state.installed) return false;
  // Sets make order and repeats irrelevant: accepted [a, b, a] equals listed [b, a]. A permission
  // added to the listing and one dropped from it both count as a difference.
  const std::set<std::string> accepted(state.permissions.begin(), state.permissions.end());
  const std::set<std::string> listed(listing->permissions.begin(), listing->permissions.end());
  if (accepted != listed) return true;
  return active && active->api != 3;
}

std::optional<fs::path> saved_setup_folder(const Connector& connector) {
  const auto& data = connector.data_dir();
  const auto candidate = data / std::string(connector.entry().setup_folder);
  std::error_code ec;
  // The data folder is tested through links and then refused if it is one itself; the setup folder
  // below is tested with symlink_status, where a link is not a directory.
  if (!fs::is_directory(fs::status(data, ec)) || ec || platform::is_link(data)) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(candidate, ec)) || ec) return std::nullopt;
  return candidate;
}

bool has_saved_setup(const Connector& connector) { return saved_setup_folder(connector).has_value(); }

// Looks the folder up again through saved_setup_folder, so a link standing in its place is left
// alone and the call still succeeds.
Result<void> delete_saved_setup(const Connector& connector) {
  const auto folder = saved_setup_folder(connector);
  if (!folder) return {};
  // remove_tree's result tests true when the removal failed.
  if (platform::remove_tree(*folder)) {
    return fail(saved_setup_not_deleted());
  }
  return {};
}

}  // namespace tesmora::workspace
