// The three connectors the program knows by name (POHODA, the Tavrimeno
// folder sync and the DAZE-RA Dudu) and the rule that of the two sync
// connectors only one may hold a key on this computer. The table is constant;
// any thread may read it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

// One action a Vexo may send to a connector and the data members it allows
// (none: only an empty data object).
struct ConnectorAction {
  std::string_view name;
  std::span<const std::string_view> members;
};

struct BuiltinConnector {
  std::string_view id;         // workspace connector id
  std::string_view package;    // store listing id
  std::string_view capability;
  std::string_view state_key;  // member of its state reply that describes it
  std::string_view module;
  std::string_view class_name;
  std::string_view setup_folder;
  std::string_view program;
  std::string_view dev_variable;
  std::string_view title;
  std::string_view name;
  std::string_view activity;
  std::string_view platform_text;
  // The permissions a listing of connectors.json must carry, all three.
  std::array<std::string_view, 3> permissions;
  // It replaces the older, separately installed Pohoda Ostrel program, so
  // it has an older-install folder.
  bool retires_ostrel = false;
  // What a user may choose for it in a picker: "program", "folder".
  std::span<const std::string_view> chooser_kinds;
  // Names the Vexo page reads as true in the state reply.
  std::span<const std::string_view> features;
  // The actions a Vexo may send, in order.
  std::span<const ConnectorAction> actions;
};

extern const BuiltinConnector kPohodaConnector;
extern const BuiltinConnector kFolderSyncConnector;
extern const BuiltinConnector kDazeRaDuduConnector;

// The entry whose `package` is exactly `package`; none otherwise (so "pohoda"
// finds nothing: POHODA's package is "pohoda-varnex").
const BuiltinConnector* builtin_connector(std::string_view package);

// The entry whose `id` is exactly `id`, or none.
const BuiltinConnector* builtin_connector_by_id(std::string_view id);

struct SyncConflict {
  const BuiltinConnector* other;
  std::string_view refusal;  // the text after the common sentence
};

// For "connect" on the folder sync, or "connect"/"start" on the DAZE-RA Dudu:
// the other sync connector and the refusal text. None for anything else.
std::optional<SyncConflict> sync_connector_conflict(std::string_view connector_id,
                                                    std::string_view action);

// The other sync connector of an install of `connector_id`, or none when it is
// not one of the two sync connectors.
const BuiltinConnector* other_sync_connector(std::string_view connector_id);

// The install refusal (`one_sync_connector_saved`) for installing `connector_id`.
Error one_sync_install_refusal(std::string_view connector_id);

// The act refusal (`one_sync_connector`) for a conflict.
Error one_sync_act_refusal(const SyncConflict& conflict);

enum class OtherSyncState { HoldsKey, Busy, NoAnswer, NoKey };

// The outcome from the other connector's state reply (its "state" action):
// `reply` is empty when the request failed.
OtherSyncState classify_other_sync_state(const BuiltinConnector& other,
                                         const nlohmann::json* reply);

// Nothing for NoKey (go on); otherwise the refusal, `one_sync_connector_wait`
// or `one_sync_connector_unknown`.
std::optional<Error> one_sync_connector_error(OtherSyncState state, const BuiltinConnector& other,
                                              const Error& refusal);

}  // namespace tesmora::workspace
