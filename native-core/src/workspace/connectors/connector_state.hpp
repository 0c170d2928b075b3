// What the application decided about one connector, kept in "state.json" in
// the connector folder: read afresh by every routine that acts on the
// connector, written whole (with a receipt file beside it) by the routines
// that change it; and the small queries built on it. Synchronous; any
// thread; no lock is taken on the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "json/record.hpp"
#include "workspace/connectors/package_records.hpp"

namespace tesmora::workspace {

class Connector;

// A message for the user about the connector; all three members required.
struct Notice {
  std::string code;
  std::string message;
  std::string at;  // now_rfc3339 when it was set
  bool operator==(const Notice&) const = default;
};

// Members in written (and array) order; every one defaulted.
struct ConnectorState {
  bool installed = false;
  std::vector<std::string> permissions;  // accepted at install
  std::optional<SignedEnvelope> active;
  std::optional<SignedEnvelope> previous;
  std::optional<SignedEnvelope> staged;
  std::string highest;  // empty counts as 0.0.0
  std::vector<std::string> blocked;
  bool auto_update = true;
  std::uint64_t last_checked = 0;  // Unix seconds, 0 = never
  std::string last_error;
  std::string last_error_code;
  std::optional<Notice> notice;
  std::uint32_t failures = 0;
  std::uint64_t retry_at = 0;  // Unix seconds

  // Replaces the notice whole, stamped now.
  void set_notice(std::string code, std::string message);

  // The text of "state.json": an object or an array, strictly.
  [[nodiscard]] static json::ReadResult<ConnectorState> deserialize(std::string_view text);
  // Compact, all fourteen members in declaration order.
  std::string serialize() const;
  bool operator==(const ConnectorState&) const = default;
};

// {"sha256", "version"} of a verified release.
struct ReleaseSummary {
  std::string sha256;
  std::string version;
  bool operator==(const ReleaseSummary&) const = default;
};

inline constexpr std::size_t kMaxStateBytes = 524'288;
// Receipts kept in a connector folder; older ones are removed after a save.
inline constexpr std::size_t kKeptReceipts = 1'000;

// "connector_state" / "The saved connector settings need review. Nothing
// was changed."
Error connector_state_error();

// "connector_state" / "Choose an available connector action.": a request
// path that names no action of the connector.
Error unknown_connector_action_error();

// "state.json" of the connector folder. No file (or a link pointing
// nowhere): the default state. A link (even to a valid file), a file over
// kMaxStateBytes, one that is not a regular file or does not read strictly:
// "connector_state", the file left alone. A read fault after it was found:
// io_error.
[[nodiscard]] Result<ConnectorState> load_connector_state(const Connector& connector);

// Replaces "state.json" atomically with the compact state, then writes
// "receipt-<random_id>.json" naming `action` and the summaries of the three
// envelopes, then keeps only the newest kKeptReceipts receipts (oldest by
// modification time, then name, removed; faults there ignored). Errors:
// io_error, random_unavailable; when the receipt fails the state is saved
// all the same.
[[nodiscard]] Result<void> save_connector_state(const Connector& connector, const ConnectorState& state,
                                                std::string_view action);

// A copy of the applied listing, or "connector_unavailable" naming the
// connector's title.
[[nodiscard]] Result<Listing> connector_listing(const Connector& connector);

// "connector_windows_only" with the connector's platform text when its
// launcher cannot run programs here.
[[nodiscard]] Result<void> require_supported(const Connector& connector);

// The manifest of `envelope` verified against the applied listing; none
// without either, or when it does not verify.
std::optional<ConnectorManifest> verified_release(const Connector& connector,
                                                  const std::optional<SignedEnvelope>& envelope);

std::optional<ReleaseSummary> release_summary(const std::optional<Listing>& listing,
                                              const std::optional<SignedEnvelope>& envelope);

// True when an installed connector's accepted permissions differ (as sets)
// from the listing's, or its verified active release is not of api 3.
// False without a listing, when not installed or without a verified active
// release.
bool needs_review(const Connector& connector, const ConnectorState& state);
// needs_review with `active` already known: verified_release(connector,
// state.active), so its signature is checked once.
bool needs_review(const Connector& connector, const ConnectorState& state,
                  const std::optional<ConnectorManifest>& active);

// <data folder>/<setup folder> when both are real folders, not links.
std::optional<std::filesystem::path> saved_setup_folder(const Connector& connector);
bool has_saved_setup(const Connector& connector);
// Removes the saved setup folder, never following links; none: success.
// Error: "saved_setup_not_deleted".
[[nodiscard]] Result<void> delete_saved_setup(const Connector& connector);

}  // namespace tesmora::workspace

namespace tesmora::json {

template <>
struct RecordOf<workspace::Notice> {
  using R = workspace::Notice;
  static constexpr auto schema = json::schema<R>({.description = "struct Notice"}, required("code", &R::code),
                                                 required("message", &R::message), required("at", &R::at));
};

template <>
struct RecordOf<workspace::ConnectorState> {
  using R = workspace::ConnectorState;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Saved", .unknown_members = UnknownMembers::skip},
      defaulted("installed", &R::installed), defaulted("permissions", &R::permissions),
      defaulted("active", &R::active), defaulted("previous", &R::previous), defaulted("staged", &R::staged),
      defaulted("highest", &R::highest), defaulted("blocked", &R::blocked),
      defaulted("auto_update", &R::auto_update), defaulted("last_checked", &R::last_checked),
      defaulted("last_error", &R::last_error), defaulted("last_error_code", &R::last_error_code),
      defaulted("notice", &R::notice), defaulted("failures", &R::failures), defaulted("retry_at", &R::retry_at));
};

template <>
struct RecordOf<workspace::ReleaseSummary> {
  using R = workspace::ReleaseSummary;
  static constexpr auto schema = json::schema<R>({.description = "struct ReleaseSummary"},
                                                 required("sha256", &R::sha256), required("version", &R::version));
};

}  // namespace tesmora::json
