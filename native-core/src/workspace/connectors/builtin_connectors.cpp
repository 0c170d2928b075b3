/*
 * Describes the built-in connectors in constant tables and decides whether a sync connector may go
 * on while the other one may hold a key. For a connect or start, sync_connector_conflict names the
 * other connector and the refusal text; for an install, other_sync_connector names it. The caller
 * obtains that connector's state reply, classify_other_sync_state reduces it to one state, and
 * one_sync_connector_error turns the state into an error or into nothing, which means go on.
 * Nothing here sends a request or keeps changing state.
 */
#include "workspace/connectors/builtin_connectors.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "json/members.hpp"
#include "workspace/connectors/connector_errors.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::span<const std::string_view> kNoMembers{};

// The action and connector tables hold spans that point into these arrays and do not copy them, so
// the arrays must last as long as the program, as constants at namespace scope do.
constexpr std::string_view kProgramAndFolder[] = {"program", "folder"};
constexpr std::string_view kFolderOnly[] = {"folder"};
constexpr std::string_view kPohodaFeatures[] = {"received"};
constexpr std::string_view kFolderSyncFeatures[] = {"received", "xml_drop"};
constexpr std::string_view kDazeRaFeatures[] = {"received", "online"};

constexpr std::string_view kLogin[] = {"username", "password"};
constexpr std::string_view kPohodaCheck[] = {"client", "database", "start"};
constexpr std::string_view kPohodaSelect[] = {"clients", "on", "start"};
constexpr std::string_view kStartDate[] = {"client", "start"};
constexpr std::string_view kOn[] = {"on"};
constexpr std::string_view kPohodaReceive[] = {"op", "client", "on", "file", "record"};

constexpr ConnectorAction kPohodaActions[] = {
    {"login", kLogin},         {"folder-default", kNoMembers}, {"refresh", kNoMembers},
    {"check", kPohodaCheck},   {"open-folder", kNoMembers},    {"select", kPohodaSelect},
    {"start-date", kStartDate}, {"start", kNoMembers},         {"pause", kNoMembers},
    {"mark-sent", kOn},        {"receive", kPohodaReceive},
};

constexpr std::string_view kKeyConnect[] = {"key", "test"};
constexpr std::string_view kClientsOn[] = {"clients", "on"};
constexpr std::string_view kClient[] = {"client"};
// Shared by the folder sync and DAZE-RA action tables, so a member added here becomes allowed for
// both connectors.
constexpr std::string_view kClientFile[] = {"client", "file"};
constexpr std::string_view kIntake[] = {"op",       "id",      "name",  "size",  "kind",
                                        "template", "company", "chunk", "index", "sha256"};
constexpr std::string_view kSyncReceive[] = {"op", "client", "on", "from"};

constexpr ConnectorAction kFolderSyncActions[] = {
    {"connect", kKeyConnect},  {"disconnect", kNoMembers}, {"folder-default", kNoMembers},
    {"open-folder", kNoMembers}, {"refresh", kNoMembers},  {"select", kClientsOn},
    {"start", kNoMembers},     {"pause", kNoMembers},      {"problems", kClient},
    {"retry", kClientFile},    {"retry-all", kClient},     {"show-file", kClientFile},
    {"intake", kIntake},       {"receive", kSyncReceive},
};

constexpr std::string_view kDazeRaConnect[] = {"provider", "client_id", "client_secret", "participant",
                                               "ico",      "name",      "test"};
constexpr std::string_view kClientInbox[] = {"client", "inbox"};
constexpr std::string_view kClientsOnFrom[] = {"clients", "on", "from"};
constexpr std::string_view kSendAgain[] = {"client", "file", "confirmed"};
constexpr std::string_view kLanguage[] = {"language"};

constexpr ConnectorAction kDazeRaActions[] = {
    {"connect", kDazeRaConnect}, {"disconnect", kClient},     {"folder-default", kNoMembers},
    {"open-folder", kClientInbox}, {"refresh", kNoMembers},  {"select", kClientsOnFrom},
    {"start", kNoMembers},       {"pause", kNoMembers},       {"problems", kClient},
    {"accepted", kClient},       {"retry", kClientFile},      {"retry-all", kClient},
    {"send-again", kSendAgain},  {"show-file", kClientFile},  {"receive", kSyncReceive},
    {"language", kLanguage},
};

}  // namespace

// The values are matched to the fields of BuiltinConnector by position. Most are plain texts, so
// two swapped neighbours would still compile; a field added to the struct needs its value at the
// same place in each of the three entries.
const BuiltinConnector kPohodaConnector{
    "pohoda", "pohoda-varnex", "pohoda.collect", "pohoda", "tesmora_pohoda", "Pohoda", "collect",
    "TesmoraPohoda", "TESMORA_POHODA_DEV", "Pohoda connector", "Pohoda Varnex", "asking Pohoda",
    "The Pohoda connector runs on Windows, in the account where Pohoda runs. Install Tesmora there.",
    {"run-at-sign-in", "run-pohoda-xml", "save-to-folder"},
    true, kProgramAndFolder, kPohodaFeatures, kPohodaActions};

const BuiltinConnector kFolderSyncConnector{
    "tavrimeno-folder-sync", "tavrimeno-folder-sync", "folder.sync", "sync", "tesmora_folder_sync",
    "FolderSync", "sync", "TesmoraFolderSync", "TESMORA_FOLDER_SYNC_DEV", "Tavrimeno Sync connector",
    "Tavrimeno Sync", "uploading",
    "The Tavrimeno Sync connector runs on Windows. Install Tesmora there.",
    {"run-at-sign-in", "move-in-folder", "send-to-tavrimeno"},
    false, kFolderOnly, kFolderSyncFeatures, kFolderSyncActions};

const BuiltinConnector kDazeRaDuduConnector{
    "daze-ra-dudu", "daze-ra-dudu", "sapi.sync", "sapi", "tesmora_sapi_sync", "SapiSync", "sapi",
    "TesmoraSapiSync", "TESMORA_SAPI_SYNC_DEV", "DAZE-RA Dudu connector", "DAZE-RA Dudu", "sending",
    "The DAZE-RA Dudu connector runs on Windows. Install Tesmora there.",
    {"run-at-sign-in", "move-in-folder", "send-to-provider"},
    false, kFolderOnly, kDazeRaFeatures, kDazeRaActions};

namespace {
// Both lookups below walk this list, so a connector that is defined but not listed here is not
// found by either.
constexpr const BuiltinConnector* kAll[] = {&kPohodaConnector, &kFolderSyncConnector,
                                            &kDazeRaDuduConnector};
// The space at the end separates this sentence from the refusal text that is joined straight onto
// it.
constexpr std::string_view kOneSyncLead = "Only one sync connector can hold a key on this computer. ";
}  // namespace

const BuiltinConnector* builtin_connector(std::string_view package) {
  for (const auto* entry : kAll)
    if (entry->package == package) return entry;
  return nullptr;
}

const BuiltinConnector* builtin_connector_by_id(std::string_view id) {
  for (const auto* entry : kAll)
    if (entry->id == id) return entry;
  return nullptr;
}

// The two directions differ: "start" conflicts for DAZE-RA Dudu but not for the folder sync, where
// only "connect" does. The result names only a possible conflict; whether the other connector
// really holds a key is decided from its state reply.
std::optional<SyncConflict> sync_connector_conflict(std::string_view connector_id,
                                                    std::string_view action) {
  if (connector_id == kFolderSyncConnector.id && action == "connect")
    return SyncConflict{&kDazeRaDuduConnector, "Remove DAZE-RA Dudu\u2019s accounts first."};
  if (connector_id == kDazeRaDuduConnector.id && (action == "connect" || action == "start"))
    return SyncConflict{&kFolderSyncConnector, "Remove the key from Tavrimeno Sync first."};
  return std::nullopt;
}

const BuiltinConnector* other_sync_connector(std::string_view connector_id) {
  if (connector_id == kFolderSyncConnector.id) return &kDazeRaDuduConnector;
  if (connector_id == kDazeRaDuduConnector.id) return &kFolderSyncConnector;
  return nullptr;
}

Error one_sync_install_refusal(std::string_view connector_id) {
  if (connector_id == kFolderSyncConnector.id) {
    return folder_sync_key_kept();
  }
  return dazera_accounts_kept();
}

Error one_sync_act_refusal(const SyncConflict& conflict) {
  return Error::make("one_sync_connector", std::string(kOneSyncLead) + std::string(conflict.refusal));
}

OtherSyncState classify_other_sync_state(const BuiltinConnector& other, const nlohmann::json* reply) {
  if (!reply) return OtherSyncState::NoAnswer;
  const nlohmann::json* connector = find_json_member(*reply, "connector");
  const nlohmann::json* installed = connector == nullptr ? nullptr : find_json_member(*connector, "installed");
  // An explicit JSON false settles the matter before the connector's own section is read, so a
  // leftover section or busy mark no longer counts. A missing member or another type falls through
  // to the checks below.
  if (installed != nullptr && *installed == false) return OtherSyncState::NoKey;
  const nlohmann::json& section = member_or_null(*reply, other.state_key);

  // holds: true (key), false (no key), none (unknown).
  std::optional<bool> holds;
  // `holds` stays empty when the section or the expected member is missing or has the wrong type,
  // which keeps "unknown" apart from "no key".
  if (section.is_object()) {
    if (other.id == kFolderSyncConnector.id) {
      const auto account = section.find("account");
      if (account != section.end() && account->is_object()) {
        const auto saved = account->find("saved");
        if (saved != account->end() && saved->is_boolean()) holds = saved->get<bool>();
      }
    } else {
      const auto clients = section.find("clients");
      // For a connector other than the folder sync, one or more clients counts as holding a key:
      // [] gives false, and a list with one element gives true.
      if (clients != section.end() && clients->is_array()) holds = !clients->empty();
    }
  }
  bool busy = false;
  if (section.is_object()) {
    const auto b = section.find("busy");
    // Only a JSON true counts as busy; a missing member, a number or a text does not.
    busy = b != section.end() && *b == true;
  }
  // The order matters: a held key wins over busy, and busy wins over no key, because the running
  // step may be adding one. For the folder sync, saved false with busy true gives Busy, saved
  // false alone gives NoKey, saved true with busy true gives HoldsKey, and a section with neither
  // member gives NoAnswer.
  if (!holds) return busy ? OtherSyncState::Busy : OtherSyncState::NoAnswer;
  if (*holds) return OtherSyncState::HoldsKey;
  return busy ? OtherSyncState::Busy : OtherSyncState::NoKey;
}

std::optional<Error> one_sync_connector_error(OtherSyncState state, const BuiltinConnector& other,
                                              const Error& refusal) {
  // `refusal` is used only for HoldsKey, so the caller chooses the install or the act wording; the
  // other two errors are built here from the other connector's name. A new state needs its own
  // case, since a value not handled here ends at the empty result, which lets the action go on.
  switch (state) {
    case OtherSyncState::HoldsKey:
      return refusal;
    case OtherSyncState::Busy:
      return Error::make("one_sync_connector_wait",
                         std::string(other.name) +
                             " is finishing a step and may be adding a key. Try again in a moment.");
    case OtherSyncState::NoAnswer:
      return Error::make("one_sync_connector_unknown",
                         "Tesmora cannot tell whether " + std::string(other.name) +
                             " holds a key, because it does not answer. Start it, or remove it, and "
                             "try again.");
    case OtherSyncState::NoKey:
      break;
  }
  return std::nullopt;
}

}  // namespace tesmora::workspace
