// The assistant's tables in the workspace database: the host id, one
// settings record per space and the history of chat turns per space.
//
// Tables (created on every open; IF NOT EXISTS / OR IGNORE make that safe):
//   assistant_meta(key, value)          one row: `host_id`
//   assistant_settings(space_id, settings)   compact JSON {mascot, model, provider}
//   assistant_turns(request_id, space_id, request_hash, user_text,
//                   assistant_text, provider, model, created_at)
// Opening also seeds the space `tavrimeno` ("Tavrimeno") when it is missing.
//
// Every operation takes the store lock for its statements and releases it
// before returning; none opens a transaction. Errors: `store_locked` (the
// lock is poisoned, nothing touched), `storage_error` for any database fault
// (a repeated request id or an unknown space included).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "json/any_value.hpp"

namespace tesmora::workspace {
class WorkspaceStore;
}

namespace tesmora::workspace::assistant {

// Creates the tables, seeds `tavrimeno` and stores a host id unless one is
// stored already. Errors: also `random_unavailable`.
[[nodiscard]] Result<void> create_assistant_tables(WorkspaceStore& store);

// "urn:uuid:" + 8-4-4-4-12 lowercase hexadecimal digits, fixed at the first
// open. Error: `storage_error` also when no host id is stored.
[[nodiscard]] Result<std::string> read_host_id(WorkspaceStore& store);

struct AssistantSpace {
  // The stored value exactly as parsed (whatever its shape), or the
  // defaults {provider "ollama", model "", mascot "Cheetah"/"Default"}.
  json::AnyValue settings;
  // The newest 40 turns, oldest first, as {id, user, assistant, provider,
  // model, created_at}.
  json::AnyValue turns;
};

// The space's settings and history. Errors: also `invalid_data` when the
// stored settings are not JSON (the row is left as it is).
[[nodiscard]] Result<AssistantSpace> read_assistant_space(WorkspaceStore& store, std::string_view space_id);

// Upserts {mascot, model, provider} for the space; checks nothing (the
// caller validates).
[[nodiscard]] Result<void> save_assistant_settings(WorkspaceStore& store, std::string_view space_id,
                                                   std::string_view provider, std::string_view model,
                                                   std::string_view mascot);

struct StoredTurn {
  std::string request_hash;
  std::string assistant_text;
  bool operator==(const StoredTurn&) const = default;
};

// The turn stored under `request_id`, if any.
[[nodiscard]] Result<std::optional<StoredTurn>> find_assistant_turn(WorkspaceStore& store,
                                                                    std::string_view request_id);

struct NewTurn {
  std::string_view request_id;
  std::string_view space_id;
  std::string_view request_hash;
  std::string_view user_text;
  std::string_view assistant_text;
  std::string_view provider;
  std::string_view model;
};

// Adds a turn stamped with now_rfc3339().
[[nodiscard]] Result<void> insert_assistant_turn(WorkspaceStore& store, const NewTurn& turn);

// The newest 8 turns of the space as (user text, assistant text), oldest first.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> read_recent_turns(
    WorkspaceStore& store, std::string_view space_id);

// True when `name` may name a model: at most 200 bytes of ASCII letters,
// digits and ".", "_", ":", "/", "-"; empty only when `allow_empty`.
bool validate_model_name(std::string_view name, bool allow_empty);

}  // namespace tesmora::workspace::assistant
