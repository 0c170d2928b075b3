// Applying the shipped provider-publishers.json to the main workspace.
//
// The text is one of two documents:
//   store policy      {"schema":2,"registry":Registry,"catalog":Catalog},
//                     at most 131,072 bytes: the store's registry and a
//                     built-in catalogue, and on the store's first set-up
//                     maybe the Tavrimeno Vexo;
//   publisher policy  {"schema":1,"providers":[{"provider":"tavrimeno",
//                     "feed_url":..,"public_key":..}]} (at most one entry),
//                     at most 16,384 bytes: the trusted publisher of the
//                     built-in Tavrimeno module.
// It is a store policy when it parses and its "schema" is the integer 2
// (2.0 is not); anything else is read as a publisher policy. Both are read
// strictly (every key, no other, none twice, no null).
//
// The store policy's decision inputs (the built-in module's state and the
// Vexo room count) are read before its size is checked and before any store
// guard is taken; the Tavrimeno Vexo's own module bootstrap runs with both
// guards held. The store is in one of two states: uninitialised (no
// registry) or initialised; the Tavrimeno Vexo is installed only on the step
// from the first to the second.
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "json/members.hpp"
#include "json/record.hpp"
#include "json/value_equal.hpp"
#include "sqlite/statement.hpp"
#include "workspace/provider_store/catalog_verification.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/provider_store/provider_store_errors.hpp"
#include "workspace/store/store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/ui_module_requests.hpp"
#include "workspace/vexo_store/provider_store_bootstrap.hpp"
#include "workspace/vexo_store/store_actions.hpp"
#include "workspace/vexo_store/vexo_store_errors.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace provider_store::detail {

struct StorePolicy {
  std::uint32_t schema = 0;
  Registry registry;
  Catalog catalog;
};

struct Publisher {
  std::string provider;
  std::string feed_url;
  std::string public_key;
};

struct PublisherPolicy {
  std::uint32_t schema = 0;
  std::vector<Publisher> providers;
};

}  // namespace provider_store::detail

}  // namespace tesmora::workspace

namespace tesmora::json {

template <>
struct RecordOf<workspace::provider_store::detail::StorePolicy> {
  using R = workspace::provider_store::detail::StorePolicy;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct StorePolicy", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("schema", &R::schema), required("registry", &R::registry), required("catalog", &R::catalog));
};

template <>
struct RecordOf<workspace::provider_store::detail::Publisher> {
  using R = workspace::provider_store::detail::Publisher;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Publisher", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("provider", &R::provider), required("feed_url", &R::feed_url),
      required("public_key", &R::public_key));
};

template <>
struct RecordOf<workspace::provider_store::detail::PublisherPolicy> {
  using R = workspace::provider_store::detail::PublisherPolicy;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct PublisherPolicy", .unknown_members = UnknownMembers::refuse, .array_form = false},
      required("schema", &R::schema), required("providers", &R::providers));
};

}  // namespace tesmora::json

namespace tesmora::workspace {
namespace {

using provider_store::detail::PublisherPolicy;
using provider_store::detail::StorePolicy;

constexpr std::size_t kMaxStorePolicyBytes = 131'072;
constexpr std::size_t kMaxPublisherPolicyBytes = 16'384;
constexpr std::size_t kStorePolicyDepth = 8;

template <class T>
Result<T> read_policy(std::string_view text) {
  auto value = tesmora::json::parse_strict(text, kStorePolicyDepth);
  if (!value) return fail(invalid_data());
  auto record = tesmora::json::read_value<T>(*value);
  if (!record) return fail(invalid_data());
  return std::move(*record);
}

bool is_store_policy(const nlohmann::json& document) {
  const nlohmann::json* schema = find_json_member(document, "schema");
  if (schema == nullptr) return false;
  if (schema->is_number_unsigned()) return schema->get<std::uint64_t>() == 2;
  if (schema->is_number_integer()) return schema->get<std::int64_t>() == 2;
  return false;  // 2.0 is a float, not the integer 2
}

// The first "tavrimeno" entry of the document's catalog has the module's
// key, compared as JSON values of the same kinds.
bool same_key(const nlohmann::json& document, const nlohmann::json& module_state) {
  using namespace provider_store;
  if (!module_state.is_object()) return false;
  const nlohmann::json* catalog = find_json_member(document, "catalog");
  const nlohmann::json* apps = catalog == nullptr ? nullptr : find_json_member(*catalog, "apps");
  if (apps == nullptr || !apps->is_array()) return false;
  for (const auto& app : *apps) {
    const nlohmann::json* id = find_json_member(app, "id");
    if (id == nullptr || *id != nlohmann::json(kTavrimenoVexoId)) continue;
    const nlohmann::json* key = find_json_member(app, "public_key");
    const nlohmann::json* module_key = find_json_member(module_state, "public_key");
    if (key == nullptr || module_key == nullptr) return false;
    return tesmora::json::json_equal(*key, *module_key);
  }
  return false;
}

nlohmann::json publisher_data(std::string_view feed_url, std::string_view public_key) {
  return nlohmann::json{{"feed_url", feed_url}, {"public_key", public_key}};
}

Result<void> apply_publisher_policy(Workspace& workspace, std::string_view text) {
  using namespace provider_store;
  if (text.size() > kMaxPublisherPolicyBytes) return fail(publisher_policy_too_large());
  auto policy = read_policy<PublisherPolicy>(text);
  if (!policy) return fail(std::move(policy.error()));
  if (policy->schema != 1 || policy->providers.size() > 1) return fail(provider_contract_unsupported());
  for (const auto& entry : policy->providers) {
    if (entry.provider != kTavrimenoVexoId) return fail(provider_contract_unsupported());
  }
  for (const auto& entry : policy->providers) {
    auto configured = run_interface_module_action(workspace.tavrimeno_module(), "modules/tavrimeno/bootstrap",
                                                  publisher_data(entry.feed_url, entry.public_key));
    if (!configured) return fail(std::move(configured.error()));
  }
  return {};
}

Result<void> apply_store_policy(Workspace& workspace, std::string_view text, const nlohmann::json& document) {
  using namespace provider_store;
  auto module_state = run_interface_module_action(workspace.tavrimeno_module(), "modules/tavrimeno/state", nullptr);
  if (!module_state) return fail(std::move(module_state.error()));
  auto room_count = count_vexo_rooms(workspace);
  if (!room_count) return fail(std::move(room_count.error()));
  const bool configured = member_is_true(*module_state, "configured");
  const bool install_builtin = configured ? same_key(document, *module_state) : *room_count > 0;

  if (text.size() > kMaxStorePolicyBytes) return fail(store_policy_too_large());
  auto policy = read_policy<StorePolicy>(text);
  if (!policy) return fail(std::move(policy.error()));
  if (policy->schema != 2) return fail(store_policy_unsupported());
  if (auto url = validate_store_feed_url(policy->registry.url); !url) return fail(std::move(url.error()));
  if (auto key = decode_signing_key(policy->registry.public_key); !key) return fail(std::move(key.error()));
  if (auto valid = validate_catalog(policy->catalog); !valid) return fail(std::move(valid.error()));

  const ProviderStore& store = workspace.provider_store();
  auto held = lock_provider_store_writer(store);
  if (!held) return fail(std::move(held.error()));
  auto state = load_provider_store_state(store);
  if (!state) return fail(std::move(state.error()));

  if (!state->registry) {
    state->registry = policy->registry;
    state->catalog = policy->catalog;
    if (install_builtin) {
      if (auto listed = find_catalog_definition(state->catalog, kTavrimenoVexoId)) {
        auto bootstrapped = run_provider_module_action(store, kTavrimenoVexoId, "bootstrap",
                                                       publisher_data(listed->feed_url, listed->public_key));
        if (!bootstrapped) return fail(std::move(bootstrapped.error()));
        state->installed[std::string(kTavrimenoVexoId)] =
            Installed{.definition = std::move(*listed), .installed_at = now_rfc3339(), .auto_update = true};
      }
    }
    return save_provider_store_state(store, *state, kReceiptStoreInitialized, "");
  }

  const bool same_registry = *state->registry == policy->registry;
  if (same_registry && state->catalog && state->catalog->revision >= policy->catalog.revision) return {};
  if (!same_registry) state->last_error.clear();
  state->registry = std::move(policy->registry);
  state->catalog = std::move(policy->catalog);
  return save_provider_store_state(store, *state, kReceiptStorePolicyTaken, "");
}

}  // namespace

Result<void> bootstrap_provider_store(Workspace& workspace, std::string_view publishers) {
  const auto document = nlohmann::json::parse(publishers, nullptr, /*allow_exceptions=*/false);
  if (!document.is_discarded() && is_store_policy(document)) return apply_store_policy(workspace, publishers, document);
  return apply_publisher_policy(workspace, publishers);
}

Result<std::uint32_t> count_vexo_rooms(Workspace& workspace) {
  auto lock = workspace.store().lock();
  if (!lock) return fail(std::move(lock.error()));
  auto row = sqlite::query_row(lock->connection(), "SELECT count(*) FROM vexo_rooms");
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(storage_error());
  auto count = (*row)->integer(0);
  if (!count) return fail(std::move(count.error()));
  if (*count < 0 || *count > std::numeric_limits<std::uint32_t>::max()) return fail(storage_error());
  return static_cast<std::uint32_t>(*count);
}

}  // namespace tesmora::workspace
